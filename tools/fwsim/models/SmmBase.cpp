// The SMM base protocol and the statuses its members return.
//   "smmBase": {"registerStatus": ..., "inSmmStatus": ..., "getSmstLocationStatus": ...}
#include "SmmBase.h"
#include "Model.h"
#include "Status.h"

namespace fwsim {

// Attaches the SMM base protocol and lets a scenario make its members fail. faultSetting parses
// the plan of each key that is present while the settings are compiled, and onModel hands the
// plans to the attached model when the action runs.
ModelSpec smmBaseModel() {
  return {.key = "smmBase",
          .title = "SMM base",
          .attach = [](emu::Platform &p) { p.add<emu::SmmBase>(); },
          .settings = [](const Node &n) -> PlatformAction {
            n.onlyKeys({"registerStatus", "inSmmStatus", "getSmstLocationStatus"});
            std::vector<std::function<void(emu::SmmBase &)>> acts;
            faultSetting(n, "registerStatus", acts, &emu::SmmBase::failRegister);
            faultSetting(n, "inSmmStatus", acts, &emu::SmmBase::failInSmm);
            faultSetting(n, "getSmstLocationStatus", acts, &emu::SmmBase::failGetSmstLocation);
            return onModel<emu::SmmBase>("SMM base", std::move(acts));
          }};
}

}  // namespace fwsim
