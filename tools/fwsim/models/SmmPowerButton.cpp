// The SMM power-button dispatch protocol; no settings.
#include "SmmPowerButtonDispatch.h"
#include "Model.h"

namespace fwsim {

ModelSpec smmPowerButtonModel() {
  return {.key = "smmPowerButton", .title = "SMM power-button dispatch", .attach = [](emu::Platform &p) { p.add<emu::SmmPowerButtonDispatch>(); }};
}

}  // namespace fwsim
