// The SMBIOS protocol; no settings.
#include "Smbios.h"
#include "Model.h"

namespace fwsim {

ModelSpec smbiosModel() {
  return {.key = "smbios", .title = "SMBIOS", .attach = [](emu::Platform &p) { p.add<emu::Smbios>(); }};
}

}  // namespace fwsim
