// PCI root bridge: EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL for segment `segment`, on
// its own handle, over the platform's PCI configuration bus and MMIO bus.
//
// Members and their behaviour:
//
//   Pci.Read/Pci.Write  Address in the root-bridge form
//                       Bus << 24 | Device << 16 | Function << 8 | Register
//                       (bits 63..32, when non-zero, are the extended register).
//                       Count units of the width go to consecutive registers
//                       (FIFO widths 4-7: the same register; fill widths 8-11:
//                       the buffer is not advanced). 64-bit units are two
//                       dword accesses, low dword first. A unit not naturally
//                       aligned, or running past register 0xFFF:
//                       EFI_INVALID_PARAMETER before any access.
//   Mem.Read/Mem.Write  The same unit rules on the MMIO bus: a unit not
//                       naturally aligned is EFI_INVALID_PARAMETER before any
//                       access (an S3 script replay, rootBridgeMemAccess, takes
//                       any alignment, as the CPU does).
//   Every other member  EFI_UNSUPPORTED.
//   Width 12 or above, or a null buffer: EFI_INVALID_PARAMETER.
//
// Why EFI_INVALID_PARAMETER for an unaligned unit: the root-bridge protocol
// leaves alignment to the caller and gives no status of its own for it; the
// only refusal it defines for a request (besides running out of resources)
// is EFI_INVALID_PARAMETER, for a width the root bridge cannot use or a null
// buffer. A width this root bridge cannot use at that address is that case,
// and it is refused before any bus cycle rather than split into smaller ones.
//
// Fault injection: failPciRead()/failPciWrite()/failMemWrite() make calls at
// one address fail before any bus access (fault points "PciRootBridgeIo.Pci.Read",
// "PciRootBridgeIo.Pci.Write", "PciRootBridgeIo.Mem.Write", keyed by address).
//
// Trace kinds (one record per call, after the bus records it caused):
//   rootbridge.pci-read / rootbridge.pci-write
//       {address, bus, device, function, register, width, widthName, count, values, status}
//   rootbridge.mem-read / rootbridge.mem-write
//       {address, width, widthName, count, values, status}
// `values` are the units transferred (hex strings), in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "efi/protocol/PciRootBridgeIo.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

// A configuration address in the root-bridge form, decoded.
struct RootBridgePciAddress {
  PciAddress pci;
  uint16_t reg = 0;
};
RootBridgePciAddress decodeRootBridgeAddress(uint64_t address);
std::string rootBridgeAddressText(uint64_t address);  // "02:00.3 reg 0x010"

// Unit size in bytes of a width value 0-11, 0 for any other value; its name
// ("Uint32", "FifoUint8", "FillUint64").
unsigned rootBridgeUnitBytes(uint32_t width);
std::string rootBridgeWidthName(uint32_t width);

// The accesses behind Pci.Read/Write and Mem.Read/Write, without the
// root bridge's own record (also used to replay an S3 boot script). On
// success, `units` holds the units transferred.
EFI_STATUS rootBridgeConfigAccess(Platform &p, bool write, uint32_t width, uint64_t address, uint64_t count,
                                  void *buffer, std::vector<uint64_t> *units = nullptr);
EFI_STATUS rootBridgeMemAccess(Platform &p, bool write, uint32_t width, uint64_t address, uint64_t count, void *buffer,
                               std::vector<uint64_t> *units = nullptr);

struct PciRootBridgeIoConfig {
  uint32_t segment = 0;  // SegmentNumber
};

class PciRootBridgeIo : public Model {
 public:
  using Config = PciRootBridgeIoConfig;

  explicit PciRootBridgeIo(Platform &p, Config config = {});
  ~PciRootBridgeIo() override;

  EFI_HANDLE handle() const { return handle_; }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *protocol() { return &iface_.proto; }

  // Calls at `address` (exact match) fail as the plan says.
  void failPciRead(uint64_t address, FaultPlan plan = FaultPlan::always(EFI_DEVICE_ERROR)) {
    pciReadFault_.arm(address, plan);
  }
  void failPciWrite(uint64_t address, FaultPlan plan = FaultPlan::always(EFI_DEVICE_ERROR)) {
    pciWriteFault_.arm(address, plan);
  }
  void failMemWrite(uint64_t address, FaultPlan plan = FaultPlan::always(EFI_DEVICE_ERROR)) {
    memWriteFault_.arm(address, plan);
  }

 private:
  enum class Op { PciRead, PciWrite, MemRead, MemWrite };

  static EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                   UINT64 Address, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                    UINT64 Address, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                   UINT64 Address, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                    UINT64 Address, UINTN Count, VOID *Buffer);
  EFI_STATUS access(Op op, uint32_t width, uint64_t address, uint64_t count, void *buffer);
  using Iface = BoundProtocol<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, PciRootBridgeIo>;

  Platform &p_;
  Iface iface_{};
  EFI_HANDLE handle_ = nullptr;
  FaultPoint pciReadFault_{p_, "PciRootBridgeIo.Pci.Read"};
  FaultPoint pciWriteFault_{p_, "PciRootBridgeIo.Pci.Write"};
  FaultPoint memWriteFault_{p_, "PciRootBridgeIo.Mem.Write"};
};

}  // namespace emu
