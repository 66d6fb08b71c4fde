// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL: memory, I/O and configuration access below
// one PCI root bridge. Layout and member order as the UEFI specification
// defines them. Configuration addresses have the form
// Bus << 24 | Device << 16 | Function << 8 | Register (upper 32 bits zero).
#pragma once

#include "efi/EfiSystemTable.h"
#include "hw/RegisterField.h"

// Gives access to everything below one root bridge by address instead of by device, so one
// instance can reach many PCI functions. Mem, Io and Pci share a single function type, and the
// member chosen decides whether Address is a memory address, an I/O port or a packed configuration
// address. EFI_PCI_ADDRESS packs such an address, and the REGISTER_FIELD aliases describe how it
// is taken apart. DMA runs through Map and Unmap, with buffers from AllocateBuffer returned by
// FreeBuffer.
inline constexpr EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// 0-3 single units, 4-7 FIFO (address not incremented), 8-11 fill (buffer not
// incremented). The boot-script width enumeration has the same numbering.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  // Equals 12, the first value that is not a width, so it serves as the upper bound of a range
  // check.
  EfiPciWidthMaximum
};

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  // The 64 forms are for bus masters that can address memory above 4 GiB. Each is its plain form
  // plus 3, as in Read 0 and Read64 3; EFI_PCI_IO_PROTOCOL_OPERATION has no such forms, so its
  // Maximum differs.
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
};

// Builds a configuration address in the root-bridge form.
#define EFI_PCI_ADDRESS(Bus, Device, Function, Register) \
  (((UINT64)(Bus) << 24) | ((UINT64)(Device) << 16) | ((UINT64)(Function) << 8) | (UINT64)(Register))

// Its fields, as a root bridge decodes them: a non-zero extended register
// (for offsets above 0xFF) takes the place of the register byte.
using EFI_PCI_ADDRESS_REGISTER = REGISTER_FIELD<UINT64, 7, 0>;
using EFI_PCI_ADDRESS_FUNCTION = REGISTER_FIELD<UINT64, 15, 8>;
using EFI_PCI_ADDRESS_DEVICE = REGISTER_FIELD<UINT64, 23, 16>;
using EFI_PCI_ADDRESS_BUS = REGISTER_FIELD<UINT64, 31, 24>;
using EFI_PCI_ADDRESS_EXTENDED_REGISTER = REGISTER_FIELD<UINT64, 63, 32>;

// Unlike the PCI I/O version there is no BAR index: Address is absolute within the memory or I/O
// space being polled.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                        UINT64 Address, UINT64 Mask, UINT64 Value,
                                                                        UINT64 Delay, UINT64 *Result);
// For Pci.Read, bus 0, device 31, function 3, register 0x40 gives Address 0x1F0000 | 0x300 | 0x40
// = 0x1F0340. EFI_PCI_ADDRESS merely ORs its arguments, so Register has to stay within 0xFF; 0x100
// would set a function bit. A larger offset goes into bits 32-63 instead.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                   UINT64 Address, UINTN Count, VOID *Buffer);
// Destination comes before source, and both are addresses in the bridge's memory space, not
// pointers to a caller's buffer.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                     EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                     UINT64 DestAddress, UINT64 SrcAddress,
                                                                     UINTN Count);
// On return NumberOfBytes may be smaller than requested, and a long transfer then needs several
// mappings. Pass each Mapping to Unmap once its transfer is over; for a bus-master write, that is
// when data reaches the host buffer if a bounce buffer was used.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
                                                                VOID *HostAddress, UINTN *NumberOfBytes,
                                                                EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID *Mapping);
// Pages counts 4 KiB units, so a 10000-byte buffer needs 3. Memory for a common-buffer mapping
// should come from here, since ordinary memory may not be reachable by both sides.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                            EFI_ALLOCATE_TYPE Type,
                                                                            EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                                            VOID **HostAddress, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                        UINTN Pages, VOID *HostAddress);
// Pushes posted writes from bus masters out to system memory, so it matters before the processor
// reads data that a device has just written.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                           UINT64 *Supports, UINT64 *Attributes);
// ResourceBase and ResourceLength are input and output, since the bridge may apply the attributes
// to a larger range than was requested.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                           UINT64 Attributes, UINT64 *ResourceBase,
                                                                           UINT64 *ResourceLength);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                          VOID **Resources);

// One struct serves all three spaces because each takes a 64-bit address; EFI_PCI_IO_PROTOCOL
// needs a second struct for configuration space.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  // This data member comes first, so the function slots start at 8, one pointer later than in
  // EFI_PCI_IO_PROTOCOL. The two tables cannot stand in for each other.
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP Map;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  // A configuration address has no segment field, so with several segments a caller has to pick
  // the instance whose SegmentNumber matches before using Pci.
  UINT32 SegmentNumber;
};
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem.Write) == 32);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci.Read) == 56);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci.Write) == 64);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 136);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);
// SegmentNumber ends at 148; four bytes of tail padding round the size up to the 8-byte alignment
// of the pointers.
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == 152);
