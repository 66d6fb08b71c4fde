// The recording writes: each one is made at once through the root bridge and
// then queued for the S3 resume script.
#include "S3Queue.h"
#include "lib/SupportLib.h"

EFI_STATUS S3PciCfgWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                         UINT64 Address, UINTN Count, VOID *Buffer) {
  RootBridgeIo->Pci.Write(RootBridgeIo, Width, Address, Count, Buffer);
  S3_SCRIPT_ENTRY Entry = {.OpCode = EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE,
                           .Width = Width,
                           .Address = Address,
                           .Count = Count,
                           .Buffer = Buffer};
  return S3QueueEntry(&Entry);
}

EFI_STATUS S3MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                      UINT64 Address, UINTN Count, VOID *Buffer) {
  RootBridgeIo->Mem.Write(RootBridgeIo, Width, Address, Count, Buffer);
  S3_SCRIPT_ENTRY Entry = {
      .OpCode = EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, .Width = Width, .Address = Address, .Count = Count, .Buffer = Buffer};
  return S3QueueEntry(&Entry);
}

// One unit of Width bytes, zero-extended (little-endian).
static UINT64 S3LoadUnit(CONST VOID *Unit, UINTN Size) {
  UINT64 Value = 0;
  for (UINTN Index = Size; Index-- != 0;) Value = (Value << 8) | ((CONST UINT8 *)Unit)[Index];
  return Value;
}

// The record carries the OR value and the AND mask, not the value written: on
// resume the script reads the register again and applies them. A failed read
// stops here (status returned): nothing is computed from a value never read.
EFI_STATUS S3PciCfgReadWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                             UINT64 Address, VOID *OrValue, VOID *AndMask) {
  UINT64 Slot = 0;
  EFI_STATUS Status = RootBridgeIo->Pci.Read(RootBridgeIo, Width, Address, 1, &Slot);
  if (EFI_ERROR(Status)) return Status;
  if (Width > EfiPciWidthUint64) return EFI_INVALID_PARAMETER;

  UINTN Unit = gS3WidthSize[Width];
  Slot = (Slot & S3LoadUnit(AndMask, Unit)) | S3LoadUnit(OrValue, Unit);
  RootBridgeIo->Pci.Write(RootBridgeIo, Width, Address, 1, &Slot);

  S3_SCRIPT_ENTRY Entry = {.OpCode = EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE,
                           .Width = Width,
                           .Address = Address,
                           .Data = OrValue,
                           .DataMask = AndMask};
  return S3QueueEntry(&Entry);
}
