// Contents of the ASF! ACPI table image and of the SMBIOS ASF record.
#include "AsfAcpiSmbiosLayout.h"

namespace {

// The first character goes to the lowest byte, so the text reads in order in little-endian memory:
// "ASF!" gives 0x21465341. The array type admits only four-character literals.
constexpr UINT32 Signature32(const char (&s)[5]) {
  // Going through UINT8 first keeps a character above 0x7F from being sign-extended into the other
  // bytes.
  return (UINT32)(UINT8)s[0] | (UINT32)(UINT8)s[1] << 8 | (UINT32)(UINT8)s[2] << 16 | (UINT32)(UINT8)s[3] << 24;
}

constexpr UINT64 Signature64(const char (&s)[9]) {
  UINT64 Value = 0;
  // Runs from the last character to the first, so s[0] ends up in the lowest byte, as in
  // Signature32. The terminator at s[8] is left out.
  for (int Index = 7; Index >= 0; Index--) Value = Value << 8 | (UINT8)s[Index];
  return Value;
}

// Splits the number by hand because the record wants the most significant byte first, unlike a
// little-endian UINT32. The default 32473 is 0x7ED9, so indexes 0 to 3 give 00, 00, 7E, D9.
constexpr UINT8 IanaByte(unsigned FromMostSignificant) {
  return (UINT8)((UINT32)ASF_IANA_MANUFACTURER_ID >> (24 - 8 * FromMostSignificant));
}

// SMBus address of the ASF sensor device (8-bit form) and the alert layout.
constexpr UINT8 SENSOR_DEVICE = 0x89;
constexpr UINT8 SENSOR_NUMBER = 0x88;
// In 8-bit form bit 0 is the read/write bit, so this is the write form of the address whose read
// form is SENSOR_DEVICE.
constexpr UINT8 REMOTE_CONTROL_DEVICE = 0x88;
// With this event type an offset is interpreted by sensor type, so offset 0x00 means something
// different in each of the three alerts.
constexpr UINT8 EVENT_TYPE_SENSOR_SPECIFIC = 0x6F;
constexpr UINT8 EVENT_SOURCE_ASF10 = 0x68;

}  // namespace

// Readers step from record to record by RecordLength: the records start at 36, 52, 96, 120 and
// 143, and the table ends at 160. Type 0x84 is 0x04 with the last-record bit, so a record added
// behind Addr must take over that bit. The image is writable because AsfFillRmcpBootOptions, when
// a special command is present, sets the completion code to 0x00 and copies 11 bytes starting at
// RmcpIanaEnterpriseId. That copy runs on through the four fields after it (4 + 1 + 2 + 2 + 2), so
// their order and sizes must stay.
constinit ASF_ACPI_TABLE gAsfAcpiTable = {
    .Header = {.Signature = Signature32("ASF!"),
               .Length = sizeof(ASF_ACPI_TABLE),
               .Revision = 0x20,
               .Checksum = 0x00,  // computed by the ACPI service on installation
               .OemId = {'V', 'A', 'R', 'E', 'K', ' '},
               .OemTableId = Signature64("Ostravik"),
               .OemRevision = 1,
               .CreatorId = Signature32("TFSM"),
               .CreatorRevision = 1000000},
    .Info = {.Header = {.Type = 0x00, .Reserved = 0, .RecordLength = sizeof(ASF_INFO)},
             .MinWatchdogResetValue = 0x05,
             .MinPollingInterval = 0xFF,
             .SystemId = 0x0001,
             .IanaManufacturerId = {IanaByte(0), IanaByte(1), IanaByte(2), IanaByte(3)},
             .FeatureFlags = 0x00,
             .Reserved = {0, 0, 0}},
    .Alrt = {.Header = {.Type = 0x01, .Reserved = 0, .RecordLength = sizeof(ASF_ALRT)},
             .AssertionEventBitMask = 0x00,
             .DeassertionEventBitMask = 0x00,
             .NumberOfAlerts = ASF_ALERT_COUNT,
             .ArrayElementLength = sizeof(ASF_ALERT_DATA),
             .Alerts = {{.DeviceAddress = SENSOR_DEVICE,  // chassis intrusion
                         .Command = 0x04,
                         .DataMask = 0x01,
                         .CompareValue = 0x01,
                         .EventSensorType = 0x05,  // physical security
                         .EventType = EVENT_TYPE_SENSOR_SPECIFIC,
                         .EventOffset = 0x00,
                         .EventSourceType = EVENT_SOURCE_ASF10,
                         .EventSeverity = 0x08,
                         .SensorNumber = SENSOR_NUMBER,
                         .Entity = 0x17,  // system chassis
                         .EntityInstance = 0x00},
                        {.DeviceAddress = SENSOR_DEVICE,
                         .Command = 0x04,
                         .DataMask = 0x04,
                         .CompareValue = 0x04,
                         .EventSensorType = 0x07,  // processor
                         .EventType = EVENT_TYPE_SENSOR_SPECIFIC,
                         .EventOffset = 0x00,
                         .EventSourceType = EVENT_SOURCE_ASF10,
                         .EventSeverity = 0x20,
                         .SensorNumber = SENSOR_NUMBER,
                         .Entity = 0x03,  // processor
                         .EntityInstance = 0x00},
                        {.DeviceAddress = SENSOR_DEVICE,
                         .Command = 0x05,
                         .DataMask = 0x01,
                         .CompareValue = 0x01,
                         .EventSensorType = 0x19,  // chip set
                         .EventType = EVENT_TYPE_SENSOR_SPECIFIC,
                         .EventOffset = 0x00,
                         .EventSourceType = EVENT_SOURCE_ASF10,
                         .EventSeverity = 0x20,
                         .SensorNumber = SENSOR_NUMBER,
                         .Entity = 0x22,  // system firmware
                         .EntityInstance = 0x00}}},
    .Rctl =
        {.Header = {.Type = 0x02, .Reserved = 0, .RecordLength = sizeof(ASF_RCTL)},
         .NumberOfControls = ASF_CONTROL_COUNT,
         .ArrayElementLength = sizeof(ASF_CONTROL_DATA),
         .Reserved = 0,
         .Controls = {{.Function = 0x00, .DeviceAddress = REMOTE_CONTROL_DEVICE, .Command = 0x00, .DataValue = 0x03},
                      {.Function = 0x01, .DeviceAddress = REMOTE_CONTROL_DEVICE, .Command = 0x00, .DataValue = 0x02},
                      {.Function = 0x02, .DeviceAddress = REMOTE_CONTROL_DEVICE, .Command = 0x00, .DataValue = 0x01},
                      {.Function = 0x03, .DeviceAddress = REMOTE_CONTROL_DEVICE, .Command = 0x00, .DataValue = 0x04}}},
    .Rmcp = {.Header = {.Type = 0x03, .Reserved = 0, .RecordLength = sizeof(ASF_RMCP)},
             .RemoteControlCapabilities = {0x22, 0x18, 0x00, 0x00, 0x00, 0x1B, 0x0F},
             .RmcpCompletionCode = 0x01,  // no boot options: 0x00 once they are filled in
             .RmcpIanaEnterpriseId = {0, 0, 0, 0},
             .RmcpSpecialCommand = 0,
             .RmcpSpecialCommandParameter = {0, 0},
             .RmcpBootOptions = {0, 0},
             .RmcpOemParameters = {0, 0}},
    .Addr = {.Header = {.Type = 0x84, .Reserved = 0, .RecordLength = sizeof(ASF_ADDR)},  // type 4, last record
             .SeepromAddress = 0x00,
             .NumberOfDevices = ASF_FIXED_SMBUS_ADDRESS_COUNT,
             .FixedSmbusAddresses = {0x5C, 0x68, 0x88, 0xC2, 0xD2, 0xDC, 0xA0, 0xA2, 0xA4, 0xA6, 0xC8}},
};

// Length covers only the 8-byte formatted area; the strings follow it. String2 is spelled out as
// characters because its 13 bytes leave no room for a terminator, which C++ would require of a
// literal. String2End terminates it, and StringSetEnd is the second zero that closes the string
// set. A longer string needs its array size and the offset assertions changed too.
constinit CONST SMBIOS_ASF_RECORD gAsfSmbiosRecord = {
    .Type = 129,
    .Length = offsetof(SMBIOS_ASF_RECORD, String1),
    .Handle = 0x0000,  // the SMBIOS service assigns the handle
    .Fixed = {0x01, 0x01, 0x02, 0x01},
    .String1 = "Varek_ASF",
    .String2 = {'V', 'a', 'r', 'e', 'k', '_', 'A', 'S', 'F', '_', '0', '0', '1'},
    .String2End = 0x00,
    .StringSetEnd = 0x00,
};
