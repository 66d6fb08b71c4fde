// PCI I/O: every PCI function attached before it gets its PCI I/O handle, so
// it is attached last. No settings.
#include "PciIo.h"
#include "Model.h"

namespace fwsim {

ModelSpec pciIoModel() {
  return {.key = "pciIo", .title = "PCI I/O", .attach = [](emu::Platform &p) { p.add<emu::PciIo>().publishAll(); }};
}

}  // namespace fwsim
