// The chipset's power-button control protocol; no settings.
#include "PwrBtnControl.h"
#include "Model.h"

namespace fwsim {

ModelSpec pwrBtnControlModel() {
  return {.key = "pwrBtnControl", .title = "power-button control", .attach = [](emu::Platform &p) {
            p.add<emu::PwrBtnControl>();
          }};
}

}  // namespace fwsim
