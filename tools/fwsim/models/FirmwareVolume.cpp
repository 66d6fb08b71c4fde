// The firmware volume the drivers read their raw files from. Attached with the
// notebook's TCG images (DefaultNotebook.cpp).
//   "firmwareVolume": {"files": [{"guid": "...", "data": "hex"}], "remove": ["guid"], "readSectionStatus": ...}
#include "FirmwareVolume.h"
#include "DefaultNotebook.h"
#include "Model.h"
#include "Status.h"

namespace fwsim {

// Supplies raw files to the firmware volume: attaching loads the notebook's set, and the settings
// then add files, remove them by GUID or make section reads fail. GUIDs and file contents are
// parsed while the settings are compiled and copied into the closures, so the actions don't depend
// on the scenario node when they run.
ModelSpec firmwareVolumeModel() {
  return {.key = "firmwareVolume",
          .title = "firmware volume",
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
            // Removals are queued after additions, so a GUID listed under both keys is added first
            // and then removed.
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
