// The SMM power-button dispatch protocol; no settings.
#include "Model.h"
#include "SmmPowerButtonDispatch.h"

namespace fwsim {

ModelSpec smmPowerButtonModel() {
  return {.key = "smmPowerButton", .title = "SMM power-button dispatch", .attach = [](emu::Platform &p) {
            p.add<emu::SmmPowerButtonDispatch>();
          }};
}

}  // namespace fwsim
