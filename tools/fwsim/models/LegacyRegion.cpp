// The legacy region protocol (shadow RAM locks); writes that met a locked
// region are reported at the end of every boot.
//   "legacyRegion": {"lockStatus": "EFI_DEVICE_ERROR", "unlockStatus": ...}
#include "LegacyRegion.h"
#include "Model.h"
#include "Status.h"

namespace fwsim {

ModelSpec legacyRegionModel() {
  return {.key = "legacyRegion",
          .title = "legacy region",
          .attach = [](emu::Platform &p) { p.add<emu::LegacyRegion>(); },
          .settings = [](const Node &n) -> PlatformAction {
            n.onlyKeys({"lockStatus", "unlockStatus"});
            std::vector<std::function<void(emu::LegacyRegion &)>> acts;
            faultSetting(n, "lockStatus", acts, &emu::LegacyRegion::failLock);
            faultSetting(n, "unlockStatus", acts, &emu::LegacyRegion::failUnLock);
            return onModel<emu::LegacyRegion>("legacy region", std::move(acts));
          },
          .endOfBoot =
              [](emu::Platform &p) {
                if (auto *region = p.find<emu::LegacyRegion>()) region->check();
              }};
}

}  // namespace fwsim
