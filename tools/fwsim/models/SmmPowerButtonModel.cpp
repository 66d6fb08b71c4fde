// The SMM power-button dispatch protocol; no settings.
#include "Model.h"
#include "models/SmmPowerButtonDispatch.h"

namespace fwsim {

ModelSpec smmPowerButtonModel() {
  return {.key = "smmPowerButton",
          .title = "SMM power-button dispatch",
          .hardware = "`EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL`",
          .settingsDoc = "none",
          .attach = [](emu::Platform &p) { p.add<emu::SmmPowerButtonDispatch>(); }};
}

}  // namespace fwsim
