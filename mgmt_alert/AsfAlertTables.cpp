// The status-code maps and the PET event catalogue. Constant data only, built
// at compile time (no initialisation code runs); declared extern in the header,
// so these definitions have external linkage.
//
// Push Message data (PET): 15h 10h, sensor type, event type, offset, source
// type, severity, sensor device FFh, sensor number 00h, entity, entity
// instance 00h, then 0, 2 or 5 event data bytes (byte count 0Bh, 0Dh or 10h);
// the sensor device, sensor number and entity instance are the alert's
// defaults (AsfSmbus.h).
#include "AsfAlertTables.h"

namespace {

constexpr ASF_PET_EVENT Push(UINT32 EventId, ASF_PET_ALERT Alert) {
  ASF_PET_EVENT Row{};
  Row.EventId = EventId;
  Row.Command = ASF_CMD_PUSH_MESSAGE;
  Row.Data[0] = ASF_SUB_PUSH_MESSAGE;
  Row.Data[1] = ASF_VERSION;
  Row.Length = (UINT8)(2 + AsfPutPetAlert(&Row.Data[2], Alert));
  return Row;
}

constexpr ASF_PET_EVENT SystemState(UINT32 EventId, UINT8 State) {
  ASF_PET_EVENT Row{};
  Row.EventId = EventId;
  Row.Command = ASF_CMD_SYSTEM_STATE;
  Row.Length = 3;
  Row.Data[0] = ASF_SUB_SET_SYSTEM_STATE;
  Row.Data[1] = ASF_VERSION;
  Row.Data[2] = State;
  return Row;
}

}  // namespace

// clang-format off
// Progress codes (code type 1). Raised only when the remote console asked for
// progress events in the boot options.
constexpr ASF_STATUS_CODE_MAP_ENTRY AsfProgressCodeMap[ASF_PROGRESS_CODE_MAP_ROWS] = {
    {.EventId = 1, .CodeValue = 0x00051002, .PersistOnFailure = 0},  // computing unit, memory, subclass-specific 1002h
    {.EventId = 2, .CodeValue = 0x00050001, .PersistOnFailure = 0},  // computing unit, memory, initialization end (0001h)
    {.EventId = 12, .CodeValue = 0x00011001, .PersistOnFailure = 0},  // computing unit, host processor, subclass-specific 1001h
    {.EventId = 13, .CodeValue = 0x00040001, .PersistOnFailure = 0},  // computing unit, cache, initialization end (0001h)
    {.EventId = 14, .CodeValue = 0x020B0004, .PersistOnFailure = 0},  // I/O bus, SMBus, enable (0004h)
    {.EventId = 21, .CodeValue = 0x03031003, .PersistOnFailure = 0},  // software, PEI module, subclass-specific 1003h
    {.EventId = 23, .CodeValue = 0x00060000, .PersistOnFailure = 0},  // computing unit, chipset, initialization begin (0000h)
    {.EventId = 27, .CodeValue = 0x00011005, .PersistOnFailure = 0},  // computing unit, host processor, subclass-specific 1005h
    {.EventId = 3, .CodeValue = 0x01070004, .PersistOnFailure = 0},  // peripheral, fixed media, enable (0004h)
    {.EventId = 4, .CodeValue = 0x00011007, .PersistOnFailure = 0},  // computing unit, host processor, subclass-specific 1007h
    {.EventId = 5, .CodeValue = 0x03051006, .PersistOnFailure = 0},  // software, DXE boot-service driver, subclass-specific 1006h
    {.EventId = 6, .CodeValue = 0x03050007, .PersistOnFailure = 0},  // software, DXE boot-service driver, user setup (0007h)
    {.EventId = 7, .CodeValue = 0x02020004, .PersistOnFailure = 0},  // I/O bus, USB, enable (0004h)
    {.EventId = 8, .CodeValue = 0x02011000, .PersistOnFailure = 0},  // I/O bus, PCI, subclass-specific 1000h
    {.EventId = 9, .CodeValue = 0x03051000, .PersistOnFailure = 0},  // software, DXE boot-service driver, subclass-specific 1000h
    {.EventId = 10, .CodeValue = 0x01030004, .PersistOnFailure = 0},  // peripheral, local console, enable (0004h)
    {.EventId = 11, .CodeValue = 0x01030006, .PersistOnFailure = 0},  // peripheral, local console, detected (0006h)
    {.EventId = 15, .CodeValue = 0x01010004, .PersistOnFailure = 0},  // peripheral, keyboard, enable (0004h)
    {.EventId = 16, .CodeValue = 0x010D0000, .PersistOnFailure = 0},  // peripheral, subclass 0Dh, init (0000h)
    {.EventId = 17, .CodeValue = 0x010E0000, .PersistOnFailure = 0},  // peripheral, subclass 0Eh, init (0000h)
    {.EventId = 18, .CodeValue = 0x010E0004, .PersistOnFailure = 0},  // peripheral, subclass 0Eh, enable (0004h)
    {.EventId = 19, .CodeValue = 0x010E0001, .PersistOnFailure = 0},  // peripheral, subclass 0Eh, reset (0001h)
    {.EventId = 20, .CodeValue = 0x010E0002, .PersistOnFailure = 0},  // peripheral, subclass 0Eh, disable (0002h)
    {.EventId = 22, .CodeValue = 0x03051002, .PersistOnFailure = 0},  // software, DXE boot-service driver, subclass-specific 1002h
    {.EventId = 24, .CodeValue = 0x01080004, .PersistOnFailure = 0},  // peripheral, removable media, enable (0004h)
    {.EventId = 25, .CodeValue = 0x01011001, .PersistOnFailure = 0},  // peripheral, keyboard, subclass-specific 1001h
    {.EventId = 26, .CodeValue = 0x01021000, .PersistOnFailure = 0},  // peripheral, mouse, subclass-specific 1000h
    {.EventId = 59, .CodeValue = 0x010F0003, .PersistOnFailure = 0},  // peripheral, subclass 0Fh, presence detect (0003h)
    {.EventId = 62, .CodeValue = 0x92009840, .PersistOnFailure = 0},  // platform-defined value
    {.EventId = 63, .CodeValue = 0x92009841, .PersistOnFailure = 0},  // platform-defined value
    {.EventId = 64, .CodeValue = 0x92009842, .PersistOnFailure = 0},  // platform-defined value
    {.EventId = 65, .CodeValue = 0x92009843, .PersistOnFailure = 0},  // platform-defined value
};

// Error codes (code type 2). Rows 28-32 repeat the values of rows 18, 19, 20,
// 26 and 27 and so never match first: events 45, 47, 49, 56 and 57 are reached
// only by id (persisted list, error-id HOBs).
constexpr ASF_STATUS_CODE_MAP_ENTRY AsfErrorCodeMap[ASF_ERROR_CODE_MAP_ROWS] = {
    {.EventId = 28, .CodeValue = 0x00051009, .PersistOnFailure = 0},  // computing unit, memory, subclass-specific 1009h
    {.EventId = 29, .CodeValue = 0x0005100A, .PersistOnFailure = 0},  // computing unit, memory, subclass-specific 100Ah
    {.EventId = 31, .CodeValue = 0x00060004, .PersistOnFailure = 0},  // computing unit, chipset, not configured (0004h)
    {.EventId = 38, .CodeValue = 0x03031000, .PersistOnFailure = 0},  // software, PEI module, subclass-specific 1000h
    {.EventId = 61, .CodeValue = 0x00061000, .PersistOnFailure = 1},  // computing unit, chipset, subclass-specific 1000h
    {.EventId = 30, .CodeValue = 0x01070003, .PersistOnFailure = 0},  // peripheral, fixed media, not detected (0003h)
    {.EventId = 32, .CodeValue = 0x01080006, .PersistOnFailure = 0},  // peripheral, removable media, controller error (0006h)
    {.EventId = 33, .CodeValue = 0x01070006, .PersistOnFailure = 0},  // peripheral, fixed media, controller error (0006h)
    {.EventId = 34, .CodeValue = 0x01010003, .PersistOnFailure = 0},  // peripheral, keyboard, not detected (0003h)
    {.EventId = 35, .CodeValue = 0x01080003, .PersistOnFailure = 0},  // peripheral, removable media, not detected (0003h)
    {.EventId = 36, .CodeValue = 0x01030006, .PersistOnFailure = 0},  // peripheral, local console, controller error (0006h)
    {.EventId = 37, .CodeValue = 0x01030003, .PersistOnFailure = 0},  // peripheral, local console, not detected (0003h)
    {.EventId = 39, .CodeValue = 0x0001100E, .PersistOnFailure = 0},  // computing unit, host processor, subclass-specific 100Eh
    {.EventId = 40, .CodeValue = 0x0001100F, .PersistOnFailure = 0},  // computing unit, host processor, subclass-specific 100Fh
    {.EventId = 43, .CodeValue = 0x03051001, .PersistOnFailure = 0},  // software, DXE boot-service driver, subclass-specific 1001h
    {.EventId = 41, .CodeValue = 0x03051002, .PersistOnFailure = 1},  // software, DXE boot-service driver, subclass-specific 1002h
    {.EventId = 42, .CodeValue = 0x03051003, .PersistOnFailure = 1},  // software, DXE boot-service driver, subclass-specific 1003h
    {.EventId = 44, .CodeValue = 0x01111000, .PersistOnFailure = 0},  // peripheral, subclass 11h, subclass-specific 1000h
    {.EventId = 46, .CodeValue = 0x01111001, .PersistOnFailure = 0},  // peripheral, subclass 11h, subclass-specific 1001h
    {.EventId = 48, .CodeValue = 0x01111002, .PersistOnFailure = 0},  // peripheral, subclass 11h, subclass-specific 1002h
    {.EventId = 50, .CodeValue = 0x01121000, .PersistOnFailure = 0},  // peripheral, subclass 12h, subclass-specific 1000h
    {.EventId = 51, .CodeValue = 0x01121001, .PersistOnFailure = 0},  // peripheral, subclass 12h, subclass-specific 1001h
    {.EventId = 52, .CodeValue = 0x01121002, .PersistOnFailure = 0},  // peripheral, subclass 12h, subclass-specific 1002h
    {.EventId = 53, .CodeValue = 0x01101000, .PersistOnFailure = 0},  // peripheral, subclass 10h, subclass-specific 1000h
    {.EventId = 54, .CodeValue = 0x01101001, .PersistOnFailure = 0},  // peripheral, subclass 10h, subclass-specific 1001h
    {.EventId = 55, .CodeValue = 0x01101002, .PersistOnFailure = 0},  // peripheral, subclass 10h, subclass-specific 1002h
    {.EventId = 58, .CodeValue = 0x010F1000, .PersistOnFailure = 0},  // peripheral, subclass 0Fh, subclass-specific 1000h
    {.EventId = 45, .CodeValue = 0x01111000, .PersistOnFailure = 0},  // peripheral, subclass 11h, subclass-specific 1000h
    {.EventId = 47, .CodeValue = 0x01111001, .PersistOnFailure = 0},  // peripheral, subclass 11h, subclass-specific 1001h
    {.EventId = 49, .CodeValue = 0x01111002, .PersistOnFailure = 0},  // peripheral, subclass 11h, subclass-specific 1002h
    {.EventId = 56, .CodeValue = 0x01101002, .PersistOnFailure = 0},  // peripheral, subclass 10h, subclass-specific 1002h
    {.EventId = 57, .CodeValue = 0x010F1000, .PersistOnFailure = 0},  // peripheral, subclass 0Fh, subclass-specific 1000h
    {.EventId = 60, .CodeValue = 0x01131000, .PersistOnFailure = 0},  // peripheral, subclass 13h, subclass-specific 1000h
};

// The messages by event id. Event data shown as text where the bytes are ASCII
// ("chass", "passw", "kbd", "xHOT ", "xVOLT", "xFAN ", "xPWR!").
constexpr ASF_PET_EVENT AsfPetEventCatalogue[ASF_PET_EVENT_CATALOGUE_ROWS] = {
    Push(1, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x20, .EventDataCount = 2, .EventData = {0x40, 0x01}}),  // firmware progress: memory initialization
    Push(2, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x82, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x20, .EventDataCount = 2, .EventData = {0x40, 0x01}}),  // firmware progress: memory initialization, deassertion
    Push(12, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x03, .EventDataCount = 2, .EventData = {0x40, 0x0A}}),  // firmware progress: cache initialization
    Push(13, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x82, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x03, .EventDataCount = 2, .EventData = {0x40, 0x0A}}),  // firmware progress: cache initialization, deassertion
    Push(14, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x0B}}),  // firmware progress: SMBus initialization
    Push(21, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x00, .EventDataCount = 2, .EventData = {0x40, 0x12}}),  // firmware progress: calling the OS wake-up vector
    Push(23, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x22, .EventDataCount = 2, .EventData = {0x40, 0x14}}),  // firmware progress: baseboard initialization
    Push(27, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x03, .EventDataCount = 2, .EventData = {0x40, 0x19}}),  // firmware progress: primary processor initialization
    Push(28, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x20, .EventDataCount = 5, .EventData = {0x40, 0x01, 0x00, 0x00, 0x00}}),  // firmware error: no system memory installed
    Push(29, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x20, .EventDataCount = 5, .EventData = {0x40, 0x02, 0x00, 0x00, 0x00}}),  // firmware error: no usable system memory
    Push(31, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x40, 0x04, 0x00, 0x00, 0x00}}),  // firmware error: unrecoverable system-board failure
    Push(38, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x40, 0x0B, 0x00, 0x00, 0x00}}),  // firmware error: firmware ROM corruption detected
    Push(61, {.SensorType = 0x05, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x08, .Entity = 0x17, .EventDataCount = 5, .EventData = {0x63, 0x68, 0x61, 0x73, 0x73}}),  // physical security: general chassis intrusion
    Push(3, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x04, .EventDataCount = 2, .EventData = {0x40, 0x02}}),  // firmware progress: hard-disk initialization
    Push(4, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x03, .EventDataCount = 2, .EventData = {0x40, 0x03}}),  // firmware progress: secondary processor initialization
    Push(5, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x22, .EventDataCount = 2, .EventData = {0x40, 0x04}}),  // firmware progress: user authentication
    Push(6, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x22, .EventDataCount = 2, .EventData = {0x40, 0x05}}),  // firmware progress: user-initiated system setup
    Push(7, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x22, .EventDataCount = 2, .EventData = {0x40, 0x06}}),  // firmware progress: USB resource configuration
    Push(8, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x22, .EventDataCount = 2, .EventData = {0x40, 0x07}}),  // firmware progress: PCI resource configuration
    Push(9, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x0B, .EventDataCount = 2, .EventData = {0x40, 0x08}}),  // firmware progress: option ROM initialization
    Push(10, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x22, .EventDataCount = 2, .EventData = {0x40, 0x09}}),  // firmware progress: video initialization
    Push(11, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x82, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x22, .EventDataCount = 2, .EventData = {0x40, 0x09}}),  // firmware progress: video initialization, deassertion
    Push(15, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x0C}}),  // firmware progress: keyboard controller initialization
    Push(16, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x0D}}),  // firmware progress: embedded or management controller initialization
    Push(17, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x0E}}),  // firmware progress: docking station attachment
    Push(18, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x0F}}),  // firmware progress: enabling docking station
    Push(19, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x10}}),  // firmware progress: docking station ejection
    Push(20, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x11}}),  // firmware progress: disabling docking station
    Push(22, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x00, .EventDataCount = 2, .EventData = {0x40, 0x13}}),  // firmware progress: starting the OS boot process
    Push(24, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x16}}),  // firmware progress: floppy initialization
    Push(25, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x17}}),  // firmware progress: keyboard test
    Push(26, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x07, .EventDataCount = 2, .EventData = {0x40, 0x18}}),  // firmware progress: pointing device test
    Push(30, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x00, .EventDataCount = 5, .EventData = {0x40, 0x03, 0x00, 0x00, 0x00}}),  // firmware error: unrecoverable hard-disk/ATAPI/IDE device failure
    Push(32, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x04, .EventDataCount = 5, .EventData = {0x40, 0x05, 0x00, 0x00, 0x00}}),  // firmware error: unrecoverable diskette subsystem failure
    Push(33, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x00, .EventDataCount = 5, .EventData = {0x40, 0x06, 0x00, 0x00, 0x00}}),  // firmware error: unrecoverable hard-disk controller failure
    Push(34, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x00, .EventDataCount = 5, .EventData = {0x40, 0x07, 0x6B, 0x62, 0x64}}),  // firmware error: unrecoverable PS/2 or USB keyboard failure
    Push(35, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x04, .EventDataCount = 5, .EventData = {0x40, 0x08, 0x00, 0x00, 0x00}}),  // firmware error: removable boot media not found
    Push(36, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x00, .EventDataCount = 5, .EventData = {0x40, 0x09, 0x00, 0x00, 0x00}}),  // firmware error: unrecoverable video controller failure
    Push(37, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x00, .EventDataCount = 5, .EventData = {0x40, 0x0A, 0x00, 0x00, 0x00}}),  // firmware error: no video device detected
    Push(39, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x03, .EventDataCount = 5, .EventData = {0x40, 0x0C, 0x00, 0x00, 0x00}}),  // firmware error: CPU voltage mismatch
    Push(40, {.SensorType = 0x0F, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x03, .EventDataCount = 5, .EventData = {0x40, 0x0D, 0x00, 0x00, 0x00}}),  // firmware error: CPU speed matching failure
    Push(41, {.SensorType = 0x06, .EventType = 0x6F, .Offset = 0x01, .SourceType = 0x00, .Severity = 0x08, .Entity = 0x22, .EventDataCount = 5, .EventData = {0x70, 0x61, 0x73, 0x73, 0x77}}),  // platform security: pre-boot password violation, user password
    Push(42, {.SensorType = 0x06, .EventType = 0x6F, .Offset = 0x04, .SourceType = 0x00, .Severity = 0x08, .Entity = 0x22, .EventDataCount = 5, .EventData = {0x70, 0x61, 0x73, 0x73, 0x77}}),  // platform security: other pre-boot password violation
    Push(43, {.SensorType = 0x1E, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x00, .EventDataCount = 5, .EventData = {0x40, 0x00, 0x00, 0x00, 0x00}}),  // boot error: no bootable media
    Push(44, {.SensorType = 0x01, .EventType = 0x07, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x78, 0x48, 0x4F, 0x54, 0x20}}),  // temperature: transition to critical from less severe
    Push(45, {.SensorType = 0x01, .EventType = 0x07, .Offset = 0x01, .SourceType = 0x68, .Severity = 0x08, .Entity = 0x07, .EventDataCount = 0}),  // temperature: transition to non-critical from OK
    Push(46, {.SensorType = 0x01, .EventType = 0x01, .Offset = 0x09, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x78, 0x48, 0x4F, 0x54, 0x20}}),  // temperature threshold: upper critical going high
    Push(47, {.SensorType = 0x01, .EventType = 0x01, .Offset = 0x07, .SourceType = 0x68, .Severity = 0x08, .Entity = 0x07, .EventDataCount = 0}),  // temperature threshold: upper non-critical going high
    Push(48, {.SensorType = 0x01, .EventType = 0x01, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x00, 0x00, 0x00, 0x00, 0x00}}),  // temperature threshold: lower critical going low
    Push(49, {.SensorType = 0x01, .EventType = 0x01, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x08, .Entity = 0x07, .EventDataCount = 0}),  // temperature threshold: lower non-critical going low
    Push(50, {.SensorType = 0x02, .EventType = 0x07, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x03, .EventDataCount = 5, .EventData = {0x78, 0x56, 0x4F, 0x4C, 0x54}}),  // voltage: transition to critical from less severe
    Push(51, {.SensorType = 0x02, .EventType = 0x01, .Offset = 0x09, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x03, .EventDataCount = 5, .EventData = {0x78, 0x56, 0x4F, 0x4C, 0x54}}),  // voltage threshold: upper critical going high
    Push(52, {.SensorType = 0x02, .EventType = 0x01, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x03, .EventDataCount = 5, .EventData = {0x78, 0x56, 0x4F, 0x4C, 0x54}}),  // voltage threshold: lower critical going low
    Push(53, {.SensorType = 0x04, .EventType = 0x07, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x78, 0x46, 0x41, 0x4E, 0x20}}),  // fan: transition to critical from less severe
    Push(54, {.SensorType = 0x04, .EventType = 0x04, .Offset = 0x01, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x78, 0x46, 0x41, 0x4E, 0x20}}),  // fan: predictive failure asserted
    Push(55, {.SensorType = 0x04, .EventType = 0x01, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x78, 0x46, 0x41, 0x4E, 0x20}}),  // fan threshold: lower critical going low
    Push(56, {.SensorType = 0x04, .EventType = 0x01, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x08, .Entity = 0x07, .EventDataCount = 0}),  // fan threshold: lower non-critical going low
    Push(57, {.SensorType = 0x29, .EventType = 0x6F, .Offset = 0x00, .SourceType = 0x68, .Severity = 0x08, .Entity = 0x28, .EventDataCount = 0}),  // battery low
    Push(58, {.SensorType = 0x29, .EventType = 0x6F, .Offset = 0x01, .SourceType = 0x68, .Severity = 0x10, .Entity = 0x28, .EventDataCount = 5, .EventData = {0x00, 0x00, 0x00, 0x00, 0x00}}),  // battery failed
    Push(59, {.SensorType = 0x29, .EventType = 0x6F, .Offset = 0x02, .SourceType = 0x68, .Severity = 0x01, .Entity = 0x28, .EventDataCount = 0}),  // battery presence detected
    Push(60, {.SensorType = 0x08, .EventType = 0x07, .Offset = 0x01, .SourceType = 0x68, .Severity = 0x20, .Entity = 0x07, .EventDataCount = 5, .EventData = {0x78, 0x50, 0x57, 0x52, 0x21}}),  // power supply: transition to non-critical from OK
    SystemState(62, 0x00),  // Set System State, state 00h
    SystemState(63, 0x03),  // Set System State, state 03h
    SystemState(64, 0x04),  // Set System State, state 04h
    SystemState(65, 0x05),  // Set System State, state 05h
};
// clang-format on

static_assert(sizeof(AsfProgressCodeMap) == 288);
static_assert(sizeof(AsfErrorCodeMap) == 297);
static_assert(sizeof(AsfPetEventCatalogue) == 1495);

namespace {

constexpr bool InCatalogue(UINT32 EventId) {
  for (const ASF_PET_EVENT &Row : AsfPetEventCatalogue)
    if (Row.EventId == EventId) return true;
  return false;
}

template <UINTN N>
constexpr bool AllMapped(const ASF_STATUS_CODE_MAP_ENTRY (&Map)[N]) {
  for (const ASF_STATUS_CODE_MAP_ENTRY &Row : Map)
    if (!InCatalogue(Row.EventId)) return false;
  return true;
}

constexpr bool LengthsValid() {
  for (const ASF_PET_EVENT &Row : AsfPetEventCatalogue) {
    if (Row.Length > ASF_PET_DATA_MAX) return false;
    if (Row.Command == ASF_CMD_PUSH_MESSAGE && Row.Length != 0x0B && Row.Length != 0x0D && Row.Length != 0x10)
      return false;
  }
  return true;
}

}  // namespace

static_assert(AllMapped(AsfProgressCodeMap) && AllMapped(AsfErrorCodeMap), "every mapped event has a message");
static_assert(LengthsValid(), "Push Messages carry 0, 2 or 5 event data bytes");
