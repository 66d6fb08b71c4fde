// The firmware volume the drivers read their raw files from. Attached with the
// notebook's TCG images (DefaultNotebook.cpp).
//   "firmwareVolume": {"files": [{"guid": "...", "data": "hex"}], "remove": ["guid"], "readSectionStatus": ...,
//                      "image": "hex"}
//   a file may give its sections instead of one raw section: {"guid": ..., "sections": [{"type": 21, "data": ...}]}
#include "Model.h"
#include "NotebookContents.h"
#include "Status.h"
#include "models/FirmwareVolume.h"

namespace fwsim {

// Describes the firmware volume to the runner and turns its settings into actions on the attached
// volume. The settings are parsed and checked while the scenario is compiled; the resulting
// actions touch the volume later, when the platform action runs. They run in the order they were
// queued: added files, image, removals, then the read fault plan.
ModelSpec firmwareVolumeModel() {
  return {
      .key = "firmwareVolume",
      .title = "firmware volume",
      .hardware =
          "`EFI_FIRMWARE_VOLUME_PROTOCOL` over a firmware volume image (volume header and block map, "
          "FFS files, sections) holding the three TCG images (small images with valid headers)",
      .settingsDoc =
          "`files`: array of `{\"guid\", \"data\"}` (a file of one raw section) or `{\"guid\", "
          "\"sections\": [{\"type\", \"data\"}]}` to add or replace; `remove`: array of file GUIDs; "
          "`readSectionStatus`: a fault plan for `ReadSection`; `image`: the volume's bytes as they are "
          "(header, files and framing), read instead of the files",
      .kinds =
          {
              {"fv.get-next-file", {"file", "fileType", "size", "status", "volume"}, "GetNextFile"},
              {"fv.read-file", {"file", "size", "status", "volume"}, "ReadFile"},
              {"fv.read-section", {"file", "instance", "sectionType", "size", "status", "volume"}, "ReadSection"},
          },

      .attach = [](emu::Platform &p) { notebook::tcgFiles(p.add<emu::FirmwareVolume>()); },
      .settings = [](const Node &n) -> PlatformAction {
        n.onlyKeys({"files", "remove", "readSectionStatus", "image"});
        // The order of the blocks below is the order of application. A GUID listed under both
        // "files" and "remove" is therefore added first and ends up removed.
        std::vector<std::function<void(emu::FirmwareVolume &)>> acts;
        if (auto v = n.opt("files")) {
          for (auto &f : v->items(64)) {
            f.onlyKeys({"guid", "data", "sections"});
            auto guid = readGuid(f.at("guid"));
            // Equality catches both bad forms in one test: both keys present (true == true) and
            // both missing (false == false). Exactly one of them gets past this line.
            if (f.has("sections") == f.has("data")) f.fail("an object with either \"data\" or \"sections\"");
            std::vector<emu::fv::Section> sections;
            // The short form is built as a one-element section list, so both forms reach addFile
            // by the same path.
            if (auto d = f.opt("data")) sections.push_back({EFI_SECTION_RAW, d->bytes(1u << 20)});
            if (auto list = f.opt("sections"))
              for (auto &sec : list->items(16)) {
                sec.onlyKeys({"type", "data"});
                sections.push_back({static_cast<uint8_t>(sec.at("type").u64(0, 0xFF)), sec.at("data").bytes(1u << 20)});
              }
            // Captured by value because guid and sections are locals of this loop pass, gone by
            // the time the action runs.
            acts.push_back([guid, sections](emu::FirmwareVolume &fv) { fv.addFile(guid, sections); });
          }
        }
        if (auto v = n.opt("image")) {
          auto bytes = v->bytes(1u << 20);
          acts.push_back([bytes](emu::FirmwareVolume &fv) { fv.setImage(bytes); });
        }
        if (auto v = n.opt("remove")) {
          for (auto &f : v->items(64)) {
            auto guid = readGuid(f);
            acts.push_back([guid](emu::FirmwareVolume &fv) { fv.removeFile(guid); });
          }
        }
        // Queues nothing when the key is missing, so the volume's current fault plan is then left
        // alone.
        faultSetting(n, "readSectionStatus", acts, &emu::FirmwareVolume::failReadSection);
        return onModel<emu::FirmwareVolume>("firmware volume", std::move(acts));
      }};
}

}  // namespace fwsim
