// PCI I/O: EFI_PCI_IO_PROTOCOL on one handle per PCI function, as the PCI bus
// driver produces it after enumeration. Drivers open it BY_DRIVER; the
// platform's protocol database gives that its exclusivity.
//
// Members and their behaviour:
//
//   Pci.Read/Pci.Write  configuration space of the function at Offset
//                       (0-0xFFF), Count units of the width (0-11; FIFO widths
//                       repeat the offset, fill widths repeat the buffer unit).
//                       A unit not naturally aligned or past 0xFFF, a width
//                       above 11 or a null buffer: EFI_INVALID_PARAMETER.
//   GetLocation         the function's segment, bus, device and function
//                       (setLocation() can make it report other values);
//                       any null pointer: EFI_INVALID_PARAMETER.
//   Every other member  EFI_UNSUPPORTED.
//
// Fault injection: failConfigRead() / failGetLocation() per handle (fault
// points "PciIo.Pci.Read", "PciIo.GetLocation", keyed by the handle's number).
//
// Trace kinds:
//   pciio.pci-read / pciio.pci-write
//       {handle, bus, device, function, offset, width, widthName, count, values, status}
//   pciio.get-location {handle, segment, bus, device, function, status}
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "efi/protocol/PciIo.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

class PciIo : public Model {
 public:
  explicit PciIo(Platform &p);
  ~PciIo() override;

  // Installs EFI_PCI_IO_PROTOCOL for the function at `at` on a new handle.
  EFI_HANDLE publish(PciAddress at, uint32_t segment = 0);
  // Publishes every function present on the PCI bus that has no handle yet,
  // in bus order; returns the new handles.
  std::vector<EFI_HANDLE> publishAll(uint32_t segment = 0);
  // The handle published for `at`, or null.
  EFI_HANDLE handleOf(PciAddress at) const;

  // What GetLocation reports for a handle (default: where the function is).
  void setLocation(EFI_HANDLE handle, uint64_t segment, uint64_t bus, uint64_t device, uint64_t function);
  // Pci.Read / GetLocation on the handle fail as the plan says.
  void failConfigRead(EFI_HANDLE handle, FaultPlan plan = FaultPlan::always(EFI_DEVICE_ERROR));
  void failGetLocation(EFI_HANDLE handle, FaultPlan plan = FaultPlan::always(EFI_DEVICE_ERROR));

 private:
  struct Instance {
    EFI_PCI_IO_PROTOCOL proto;  // first: the interface pointer is the instance
    PciIo *owner;
    EFI_HANDLE handle;
    PciAddress at;
    uint64_t location[4];  // segment, bus, device, function as reported
  };

  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                    UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                       UINTN *Function);
  EFI_STATUS config(Instance &in, bool write, uint32_t width, uint32_t offset, uint64_t count, void *buffer);
  Instance *instance(EFI_HANDLE handle);

  Platform &p_;
  std::vector<std::unique_ptr<Instance>> instances_;
  FaultPoint readFault_{p_, "PciIo.Pci.Read"};
  FaultPoint locationFault_{p_, "PciIo.GetLocation"};
};

}  // namespace emu
