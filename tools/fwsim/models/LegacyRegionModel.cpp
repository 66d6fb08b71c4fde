// The legacy region protocol (shadow RAM locks); writes that met a locked
// region are reported at the end of every boot.
//   "legacyRegion": {"lockStatus": "EFI_DEVICE_ERROR", "unlockStatus": ...}
#include <cstdio>

#include "Model.h"
#include "Status.h"
#include "models/LegacyRegion.h"

namespace fwsim {

namespace {

// legacy-region.txt: the lock state of each 16 KiB block.
void dumpLocks(emu::Platform &p, DumpFiles &d) {
  // A scenario can switch the model off; then there is no lock state to report and no file is
  // written.
  auto *region = p.find<emu::LegacyRegion>();
  if (!region) return;
  std::string text = "# Write protection of the legacy region, per 16 KiB block, at the end of the boot.\n";
  // The end is exclusive, and each pass asks about a block's first address, which stands for the
  // whole block.
  for (uint32_t a = emu::LegacyRegion::kBase; a < emu::LegacyRegion::kEnd; a += emu::LegacyRegion::kGranularity) {
    char line[64];
    // The printed range is inclusive, hence the - 1: with 0x4000 bytes per block, a block at
    // 0xC0000 shows as C0000-C3FFF. Even eight-digit addresses would make a line of 28 characters,
    // well inside the 64-byte buffer.
    std::snprintf(line, sizeof line, "%05X-%05X  %s\n", a, a + emu::LegacyRegion::kGranularity - 1,
                  region->locked(a) ? "locked" : "unlocked");
    text += line;
  }
  d.text("legacy-region.txt", text, "Which 16 KiB blocks of the region were write-protected at the end.");
}

}  // namespace

// Ties the region to a boot: attach adds it, settings arm its fault plans, endOfBoot makes it
// report writes that met a lock, and dump writes its lock map. Both settings are optional and
// independent, so a scenario can make unlocking fail while locking still works.
ModelSpec legacyRegionModel() {
  return {.key = "legacyRegion",
          .title = "legacy region",
          .hardware =
              "`EFI_LEGACY_REGION_PROTOCOL`; the region starts locked, and a driver write to a locked "
              "block is lost and is a violation",
          .settingsDoc = "`lockStatus`, `unlockStatus`: fault plans that make `Lock` / `UnLock` fail",
          .kinds =
              {
                  {"legacy-region.lock", {"blocks", "length", "start", "status"}, "Lock"},
                  {"legacy-region.unlock", {"blocks", "length", "start", "status"}, "UnLock"},
                  {"legacy.write",
                   {"address", "bytes", "length", "offset", "segment"},
                   "bytes a driver wrote to an unlocked part of the region, found at a check point"},
                  {"legacy.write-16bit",
                   {"address", "bytes", "dropped", "length", "offset", "segment"},
                   "bytes the 16-bit code wrote during a far call"},
                  {"legacy.write-lost",
                   {"address", "bytes", "length", "offset", "segment"},
                   "bytes written to a locked block: rejected, memory unchanged"},
              },

          .attach = [](emu::Platform &p) { p.add<emu::LegacyRegion>(); },
          .settings = [](const Node &n) -> PlatformAction {
            n.onlyKeys({"lockStatus", "unlockStatus"});
            std::vector<std::function<void(emu::LegacyRegion &)>> acts;
            // The plan is parsed here, so a malformed one is reported when the settings are
            // compiled; the member function is called later, on the attached region.
            faultSetting(n, "lockStatus", acts, &emu::LegacyRegion::failLock);
            faultSetting(n, "unlockStatus", acts, &emu::LegacyRegion::failUnLock);
            // Even with no settings queued, the action looks the region up and throws a
            // ScenarioError if it is not attached.
            return onModel<emu::LegacyRegion>("legacy region", std::move(acts));
          },
          .endOfBoot =
              [](emu::Platform &p) {
                // A missing region is skipped here, unlike in the settings action, since a boot
                // without this model is a valid scenario.
                if (auto *region = p.find<emu::LegacyRegion>()) region->check();
              },
          .dump = dumpLocks};
}

}  // namespace fwsim
