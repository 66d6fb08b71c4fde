// The chipset's power-button control protocol; no settings.
#include "Model.h"
#include "models/PwrBtnControl.h"

namespace fwsim {

// Registers the power-button control protocol as a model that is simply attached in its default
// state; leaving the settings member empty is what marks it as taking none.
ModelSpec pwrBtnControlModel() {
  return {.key = "pwrBtnControl",
          .title = "power-button control",
          .hardware = "platform power-button control protocol",
          .settingsDoc = "none",
          .kinds =
              {
                  {"pwrbtn.set-enable", {"enable", "status"}, "the power button enabled or locked"},
              },
          .attach = [](emu::Platform &p) { p.add<emu::PwrBtnControl>(); }};
}

}  // namespace fwsim
