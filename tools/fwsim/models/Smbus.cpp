// The SMBus host controller; no settings (the devices on it have their own).
#include "Model.h"
#include "SmbusHc.h"

namespace fwsim {

ModelSpec smbusModel() {
  return {.key = "smbus", .title = "SMBus", .attach = [](emu::Platform &p) { p.add<emu::SmbusHc>(); }};
}

}  // namespace fwsim
