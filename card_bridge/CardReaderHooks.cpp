// Default hooks of this board, reached through gCardReaderConfig.
#include "CardBridge.h"
#include "S3Queue.h"
#include "lib/SupportLib.h"

// Sets the hook device's I/O Limit 0 (0x30) to the end of a 256-byte window
// at its I/O Base 0 (0x2C): the base, low bit cleared, plus 0xFF (16-bit
// wrap-around). Straight to the root bridge: not recorded for S3. A failed
// read writes nothing.
EFI_STATUS CardReaderDefaultEnableHook(UINTN Bus, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo) {
  UINT16 Value = 0;
  EFI_STATUS Status = RootBridgeIo->Pci.Read(
      RootBridgeIo, EfiPciWidthUint16,
      EFI_PCI_ADDRESS(Bus, gCardReaderConfig.EnableHookDevice, 0, CARDBUS_REG_IO_BASE0), 1, &Value);
  if (EFI_ERROR(Status)) return Status;
  Value = (UINT16)((Value & 0xFFFE) + 0x00FF);
  return RootBridgeIo->Pci.Write(RootBridgeIo, EfiPciWidthUint16,
                                 EFI_PCI_ADDRESS(Bus, gCardReaderConfig.EnableHookDevice, 0, CARDBUS_REG_IO_LIMIT0), 1,
                                 &Value);
}

EFI_STATUS CardReaderDefaultGetRegisterTable(CARD_READER_REGISTER **Table, UINTN *Count) {
  *Table = gCardReaderDefaultTable;
  *Count = CARD_READER_DEFAULT_TABLE_ROWS;
  return EFI_SUCCESS;
}

// Sets vendor register 0xDC to (old bit 0) OR policy Flags bit 0, with bits 1
// to 31 cleared, between a clearing and a setting of bit 31 of 0xD0.
EFI_STATUS CardReaderDefaultFinalHook(UINTN Bus, UINTN Device, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo,
                                      CONST CARD_READER_POLICY_PROTOCOL *Policy) {
  OEM_DATA_STORE_PROTOCOL *Store = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gOemDataStoreProtocolGuid, NULL, (VOID **)&Store);
  if (EFI_ERROR(Status)) return Status;
  CardReaderReadEnableSetting(Store);  // read again; the value plays no part here

  UINT32 Flag = (Policy != NULL) ? (Policy->Flags & CARD_READER_POLICY_FLAG_DC_BIT0) : 0;
  UINT8 Register[3] = {CARD_READER_REG_D0, CARD_READER_REG_DC, CARD_READER_REG_D0};
  UINT32 OrValue[3] = {0x00000000, Flag, 0x80000000};
  UINT32 AndMask[3] = {0x7FFFFFFF, 0x00000001, 0x7FFFFFFF};
  for (UINTN Step = 0; Step < 3; Step++) {
    Status = S3PciCfgReadWrite(RootBridgeIo, EfiPciWidthUint32, EFI_PCI_ADDRESS(Bus, Device, 0, Register[Step]),
                               &OrValue[Step], &AndMask[Step]);
  }
  return Status;
}
