// PCI I/O: every PCI function attached before it gets its PCI I/O handle, so
// it is attached last. No settings.
#include "Model.h"
#include "models/PciIo.h"

namespace fwsim {

ModelSpec pciIoModel() {
  return {.key = "pciIo",
          .title = "PCI I/O",
          .hardware = "`EFI_PCI_IO_PROTOCOL` on a handle for every PCI function present",
          .settingsDoc = "none",
          .kinds =
              {
                  {"pciio.get-location", {"bus", "device", "function", "handle", "segment", "status"}, "GetLocation"},
                  {"pciio.pci-read",
                   {"bus", "count", "device", "function", "handle", "offset", "status", "values", "width", "widthName"},
                   "Pci.Read"},
                  {"pciio.pci-write",
                   {"bus", "count", "device", "function", "handle", "offset", "status", "values", "width", "widthName"},
                   "Pci.Write"},
              },
          .attach = [](emu::Platform &p) { p.add<emu::PciIo>().publishAll(); }};
}

}  // namespace fwsim
