// The SMM base protocol and the statuses its members return.
//   "smmBase": {"registerStatus": ..., "inSmmStatus": ..., "getSmstLocationStatus": ...}
#include "Model.h"
#include "Status.h"
#include "models/SmmBase.h"

namespace fwsim {

ModelSpec smmBaseModel() {
  return {
      .key = "smmBase",
      .title = "SMM base",
      .hardware = "`EFI_SMM_BASE_PROTOCOL` (registering an image loads its SMRAM instance)",
      .settingsDoc =
          "`registerStatus`, `inSmmStatus`, `getSmstLocationStatus`: fault plans that make that "
          "member fail",
      .kinds =
          {
              {"smm.get-smst", {"smst", "status"}, "GetSmstLocation"},
              {"smm.in-smm", {"inSmm", "status"}, "InSmm"},
              {"smm.register", {"instance", "path", "status"}, "Register loaded an image into SMRAM"},
              {"smm.register.return", {"instance", "status"}, "the SMRAM instance's entry point returned to Register"},
          },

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
