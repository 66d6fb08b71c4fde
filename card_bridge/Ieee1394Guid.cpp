// The 1394 node's EUI-64: read from the system tag and written into the OHCI
// GUID registers (GUIDHi at 0x24, GUIDLo at 0x28) of the 1394 function.
#include "CardBridge.h"
#include "S3Queue.h"
#include "SystemTag.h"
#include "efi/protocol/TypedRecordTable.h"
#include "lib/SupportLib.h"

#define OHCI_REG_GUID_HI 0x24
#define EUI64_FALLBACK 0x0123456789ABCDEFULL

#define PCI_BAR_IO_SPACE 0x1
#define PCI_BAR_TYPE_MASK 0x6
#define PCI_BAR_TYPE_64BIT 0x4
#define PCI_BAR_TYPE_RESERVED 0x6
#define PCI_BAR_MEMORY_BASE_MASK 0xFFFFFFF0U
#define PCI_BAR_COUNT 6

// The OHCI register base from the function's BARs, or 0 when the first BAR is
// not a usable memory BAR. A 64-bit BAR takes its upper half from the second
// BAR, so a window above 4 GiB is addressed where it is.
static UINT64 OhciRegisterBase(CONST UINT32 *Bars) {
  if ((Bars[0] & PCI_BAR_IO_SPACE) != 0 || (Bars[0] & PCI_BAR_TYPE_MASK) == PCI_BAR_TYPE_RESERVED) return 0;
  UINT64 Base = Bars[0] & PCI_BAR_MEMORY_BASE_MASK;
  if ((Bars[0] & PCI_BAR_TYPE_MASK) == PCI_BAR_TYPE_64BIT) Base |= (UINT64)Bars[1] << 32;
  return Base;
}

// The resume script gets, in order: the BAR write-back, the memory enable, the
// GUID write and the command restore. Nothing is written when a read fails or
// the first BAR is not an assigned memory BAR.
VOID ProgramIeee1394Guid(UINTN Bus, UINTN Device, UINTN Function, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo) {
  if (Function == CARD_READER_NO_FUNCTION || Function >= CARD_READER_FUNCTIONS) return;
  UINT64 Address = EFI_PCI_ADDRESS(Bus, Device, Function, 0);

  UINT32 Bars[PCI_BAR_COUNT] = {0, 0, 0, 0, 0, 0};
  if (EFI_ERROR(RootBridgeIo->Pci.Read(RootBridgeIo, EfiPciWidthUint32, Address + PCI_REG_BAR0, PCI_BAR_COUNT, Bars))) {
    return;
  }
  UINT64 Base = OhciRegisterBase(Bars);
  if (Base == 0) return;
  S3PciCfgWrite(RootBridgeIo, EfiPciWidthUint32, Address + PCI_REG_BAR0, PCI_BAR_COUNT, Bars);

  UINT8 Command = 0;
  if (EFI_ERROR(RootBridgeIo->Pci.Read(RootBridgeIo, EfiPciWidthUint8, Address + PCI_REG_COMMAND, 1, &Command))) {
    return;
  }
  UINT8 Enabled = (UINT8)(Command | PCI_COMMAND_MEMORY_SPACE);
  S3PciCfgWrite(RootBridgeIo, EfiPciWidthUint8, Address + PCI_REG_COMMAND, 1, &Enabled);

  // Two aligned dwords (GUIDHi sits at 0x24, not on an 8-byte boundary, and
  // root bridges refuse a misaligned 64-bit unit): bits 31..0 land in GUIDHi,
  // bits 63..32 in GUIDLo, and the resume script repeats the same two.
  UINT64 Eui64 = GetIeee1394Eui64();
  S3MemWrite(RootBridgeIo, EfiPciWidthUint32, Base + OHCI_REG_GUID_HI, 2, &Eui64);

  S3PciCfgWrite(RootBridgeIo, EfiPciWidthUint8, Address + PCI_REG_COMMAND, 1, &Command);
}

// Size of the system tag from the typed-record table: the first record of the
// size type, 0 at the end record or when the table has no array.
static UINT64 SystemTagSize(CONST TYPED_RECORD_TABLE_PROTOCOL *Table) {
  if (Table->Records == NULL) return 0;
  for (CONST TYPED_RECORD *Record = Table->Records;; Record++) {
    if (Record->Type == TYPED_RECORD_END) return 0;
    if (Record->Type == TYPED_RECORD_SYSTEM_TAG_SIZE) return Record->Value;
  }
}

UINT64 GetIeee1394Eui64(VOID) {
  TYPED_RECORD_TABLE_PROTOCOL *Table = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gTypedRecordTableProtocolGuid, NULL, (VOID **)&Table)) || Table == NULL) {
    return EUI64_FALLBACK;
  }
  // At least eight bytes; a size so large that one more byte wraps gets the
  // minimum and then fails the read.
  UINTN BufferSize = (UINTN)SystemTagSize(Table) + 1;
  if (BufferSize < SYSTEM_TAG_CHARS + 1) BufferSize = SYSTEM_TAG_CHARS + 1;

  UINT8 *Tag = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, BufferSize, (VOID **)&Tag))) return EUI64_FALLBACK;
  // Cleared first: a tag shorter than seven characters reads as padded with 0.
  gBS->SetMem(Tag, BufferSize, 0);

  UINT64 Eui64 = EUI64_FALLBACK;
  OEM_DATA_STORE_PROTOCOL *Store = NULL;
  UINTN ReadSize = BufferSize;
  if (!EFI_ERROR(gBS->LocateProtocol(&gOemDataStoreProtocolGuid, NULL, (VOID **)&Store)) && Store != NULL &&
      !EFI_ERROR(Store->ReadItem(Store, OEM_ITEM_SYSTEM_TAG, &gOemCardReaderNamespaceGuid, &ReadSize, Tag))) {
    Eui64 = SystemTagToEui64(Tag, CARD_BRIDGE_EUI64_COMPANY_LOW);
  }
  gBS->FreePool(Tag);
  return Eui64;
}
