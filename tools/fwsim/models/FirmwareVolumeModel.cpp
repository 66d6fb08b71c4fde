// The firmware volume the drivers read their raw files from. Attached with the
// notebook's TCG images (DefaultNotebook.cpp).
//   "firmwareVolume": {"files": [{"guid": "...", "data": "hex"}], "remove": ["guid"], "readSectionStatus": ...}
#include "Model.h"
#include "NotebookContents.h"
#include "Status.h"
#include "models/FirmwareVolume.h"

namespace fwsim {

ModelSpec firmwareVolumeModel() {
  return {.key = "firmwareVolume",
          .title = "firmware volume",
          .hardware =
              "`EFI_FIRMWARE_VOLUME_PROTOCOL` holding the three TCG images (small images with valid "
              "headers)",
          .settingsDoc =
              "`files`: array of `{\"guid\", \"data\"}` raw sections to add or replace; `remove`: array "
              "of file GUIDs; `readSectionStatus`: a fault plan for `ReadSection`",
          .kinds =
              {
                  {"fv.read-section", {"file", "instance", "sectionType", "size", "status", "volume"}, "ReadSection"},
              },

          .attach = [](emu::Platform &p) { notebook::tcgFiles(p.add<emu::FirmwareVolume>()); },
          .settings = [](const Node &n) -> PlatformAction {
            n.onlyKeys({"files", "remove", "readSectionStatus"});
            std::vector<std::function<void(emu::FirmwareVolume &)>> acts;
            if (auto v = n.opt("files")) {
              for (auto &f : v->items(64)) {
                f.onlyKeys({"guid", "data"});
                auto guid = readGuid(f.at("guid"));
                auto data = f.at("data").bytes(1u << 20);
                acts.push_back([guid, data](emu::FirmwareVolume &fv) { fv.addRawFile(guid, data); });
              }
            }
            if (auto v = n.opt("remove")) {
              for (auto &f : v->items(64)) {
                auto guid = readGuid(f);
                acts.push_back([guid](emu::FirmwareVolume &fv) { fv.removeFile(guid); });
              }
            }
            faultSetting(n, "readSectionStatus", acts, &emu::FirmwareVolume::failReadSection);
            return onModel<emu::FirmwareVolume>("firmware volume", std::move(acts));
          }};
}

}  // namespace fwsim
