// Controller programming: the enable setting, the disabled path, the
// subsystem-ID fill-in and the register table. Every write is recorded for
// the S3 resume script.
#include "CardBridge.h"
#include "S3Queue.h"
#include "efi/protocol/OemDataStore.h"
#include "efi/protocol/SubsystemId.h"
#include "lib/SupportLib.h"

// The one-byte enable setting; 1 (enabled, no 1394 programming) when there is
// no store or the item cannot be read. An item read with no bytes holds no
// setting either: taking it as 0 would disable, and perhaps hide, the device.
UINT8 CardReaderReadEnableSetting(OEM_DATA_STORE_PROTOCOL *Store) {
  UINT8 Value = 0;
  UINTN Size = sizeof Value;
  if (Store == NULL ||
      EFI_ERROR(Store->ReadItem(Store, OEM_ITEM_CARD_READER_ENABLE, &gOemCardReaderNamespaceGuid, &Size, &Value)) ||
      Size == 0) {
    return 1;
  }
  return Value;
}

VOID CardReaderDisable(CONST CARD_BRIDGE_CONTEXT *Context) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo = Context->RootBridgeIo;
  UINTN Bus = Context->Bus;
  UINTN Device = Context->Device;
  // A plain write of 0 to the command byte of all eight functions.
  UINT8 Command = 0;
  for (UINTN Function = 0; Function < CARD_READER_FUNCTIONS; Function++) {
    S3PciCfgWrite(RootBridgeIo, EfiPciWidthUint8, EFI_PCI_ADDRESS(Bus, Device, Function, PCI_REG_COMMAND), 1, &Command);
  }

  if (Context->Policy == NULL || Context->Policy->DeviceBitSelect != CARD_READER_POLICY_HIDE_DEVICE) return;
  // The hide register is 16 bits: devices 16 to 31 have no bit, and the
  // register is read and written back unchanged.
  UINT16 Bit = (UINT16)(Device < 16 ? 1U << Device : 0);
  UINT16 AndMask = (UINT16)~Bit;
  S3PciCfgReadWrite(RootBridgeIo, EfiPciWidthUint16,
                    EFI_PCI_ADDRESS(CARD_READER_HIDE_BUS, CARD_READER_HIDE_DEVICE, 0, CARD_READER_HIDE_REG), &Bit,
                    &AndMask);
}

// Marker rows become (subsystem ID << 16) | subsystem vendor ID; the table is
// changed in place, so only the first Start that finds the IDs fills them.
VOID FillSubsystemIds(CARD_READER_REGISTER *Table, UINTN Count) {
  SUBSYSTEM_ID_PROTOCOL *Ids = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gSubsystemIdProtocolGuid, NULL, (VOID **)&Ids)) || Count == 0) return;
  // A protocol without its records leaves the markers, as a missing one does.
  if (Ids == NULL || Ids->SubsystemVendorId == NULL || Ids->SubsystemId == NULL) return;

  UINT64 Value = ((UINT64)Ids->SubsystemId->Value << 16) | Ids->SubsystemVendorId->Value;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].AndMask == CARD_READER_SUBSYSTEM_MARKER && Table[Index].OrValue == CARD_READER_SUBSYSTEM_MARKER) {
      Table[Index].AndMask = 0;
      Table[Index].OrValue = Value;
    }
  }
}

VOID ApplyRegisterTable(UINTN Bus, UINTN Device, CONST CARD_READER_REGISTER *Table, UINTN Count,
                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo) {
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST CARD_READER_REGISTER *Row = &Table[Index];
    // The masks are read at the row's width from the low bytes of the fields.
    S3PciCfgReadWrite(RootBridgeIo, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)Row->Width,
                      EFI_PCI_ADDRESS(Bus, Device, Row->Function, Row->Register), (VOID *)&Row->OrValue,
                      (VOID *)&Row->AndMask);
  }
}
