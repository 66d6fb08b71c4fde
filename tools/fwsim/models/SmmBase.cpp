// The SMM base protocol and the statuses its members return.
//   "smmBase": {"registerStatus": ..., "inSmmStatus": ..., "getSmstLocationStatus": ...}
#include "FaultPlans.h"
#include "Model.h"
#include "SmmBase.h"
#include "Status.h"

namespace fwsim {

ModelSpec smmBaseModel() {
  return {.key = "smmBase",
          .title = "SMM base",
          .attach = [](emu::Platform &p) { p.add<emu::SmmBase>(); },
          .settings = [](const Node &n) -> PlatformAction {
            n.onlyKeys({"registerStatus", "inSmmStatus", "getSmstLocationStatus"});
            std::vector<std::function<void(emu::SmmBase &)>> acts;
            if (auto v = n.opt("registerStatus")) {
              auto st = parseFaultPlan(*v);
              acts.push_back([st](emu::SmmBase &m) { m.failRegister(st); });
            }
            if (auto v = n.opt("inSmmStatus")) {
              auto st = parseFaultPlan(*v);
              acts.push_back([st](emu::SmmBase &m) { m.failInSmm(st); });
            }
            if (auto v = n.opt("getSmstLocationStatus")) {
              auto st = parseFaultPlan(*v);
              acts.push_back([st](emu::SmmBase &m) { m.failGetSmstLocation(st); });
            }
            return onModel<emu::SmmBase>("SMM base", std::move(acts));
          }};
}

}  // namespace fwsim
