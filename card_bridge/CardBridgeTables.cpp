// Constant data of CardBridge: the board configuration record, the default
// register table (changed in place once, when its subsystem-ID row is filled)
// and the unit sizes of the write widths.
#include "CardBridge.h"
#include "S3Queue.h"

constinit CARD_READER_CONFIG gCardReaderConfig = {
    .VendorId = CARD_READER_VENDOR_ID,
    .DeviceId = CARD_READER_DEVICE_ID,
    .RevisionId = CARD_BRIDGE_REVISION_ID,
    .EnableHookDevice = CARD_BRIDGE_ENABLE_HOOK_DEVICE,
    .Ieee1394Function = CARD_BRIDGE_IEEE1394_FUNCTION,
    .EnableHook = CardReaderDefaultEnableHook,
    .GetRegisterTable = CardReaderDefaultGetRegisterTable,
    .EarlyHook = NULL,  // this board needs nothing before the enable setting is read
    .FinalHook = CardReaderDefaultFinalHook,
};

// All rows on function 0. Bit 31 of 0xD0 is cleared before the vendor
// registers are changed and set again after them.
constinit CARD_READER_REGISTER gCardReaderDefaultTable[CARD_READER_DEFAULT_TABLE_ROWS] = {
    {.Width = EfiPciWidthUint32, .Function = 0, .Register = 0xD0, .AndMask = 0x7FFFFFFF, .OrValue = 0x00000000},
    {.Width = EfiPciWidthUint32,
     .Function = 0,
     .Register = CARD_READER_REG_SUBSYSTEM,
     .AndMask = CARD_READER_SUBSYSTEM_MARKER,
     .OrValue = CARD_READER_SUBSYSTEM_MARKER},
    {.Width = EfiPciWidthUint32, .Function = 0, .Register = 0x90, .AndMask = 0xFFFFFEFF, .OrValue = 0x00000100},
    {.Width = EfiPciWidthUint32, .Function = 0, .Register = 0x90, .AndMask = 0xFFFFFFFC, .OrValue = 0x00000003},
    {.Width = EfiPciWidthUint32, .Function = 0, .Register = 0xF4, .AndMask = 0xFFF3FFFF, .OrValue = 0x00080000},
    {.Width = EfiPciWidthUint32, .Function = 0, .Register = 0xF4, .AndMask = 0xFFFFFFF7, .OrValue = 0x00000008},
    {.Width = EfiPciWidthUint32, .Function = 0, .Register = 0xF4, .AndMask = 0xFFFFBFFF, .OrValue = 0x00004000},
    {.Width = EfiPciWidthUint32, .Function = 0, .Register = 0xD8, .AndMask = 0xBFFFFFFF, .OrValue = 0x40000000},
    {.Width = EfiPciWidthUint32, .Function = 0, .Register = 0xD0, .AndMask = 0x7FFFFFFF, .OrValue = 0x80000000},
    // All-zero row: an 8-bit read-modify-write of register 0x00 writing 0x00.
    {.Width = EfiPciWidthUint8, .Function = 0, .Register = 0x00, .AndMask = 0x00, .OrValue = 0x00},
};

// Index = width value: 8/16/32/64 bits, the same as FIFO, the same as fill.
constinit CONST UINT8 gS3WidthSize[S3_WIDTH_COUNT] = {1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8};
