// The legacy region protocol (shadow RAM locks); writes that met a locked
// region are reported at the end of every boot.
//   "legacyRegion": {"lockStatus": "EFI_DEVICE_ERROR", "unlockStatus": ...}
#include "FaultPlans.h"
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
            if (auto v = n.opt("lockStatus")) {
              auto st = parseFaultPlan(*v);
              acts.push_back([st](emu::LegacyRegion &m) { m.failLock(st); });
            }
            if (auto v = n.opt("unlockStatus")) {
              auto st = parseFaultPlan(*v);
              acts.push_back([st](emu::LegacyRegion &m) { m.failUnLock(st); });
            }
            return onModel<emu::LegacyRegion>("legacy region", std::move(acts));
          },
          .endOfBoot = [](emu::Platform &p) {
            if (auto *region = p.find<emu::LegacyRegion>()) region->check();
          }};
}

}  // namespace fwsim
