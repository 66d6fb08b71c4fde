// The ASF! ACPI description table (DMTF ASF 2.0) and the SMBIOS ASF record,
// as laid out byte for byte. The records follow one another with no padding,
// so the last record starts at an odd offset.
#pragma once

#include "efi/EfiBase.h"
#include "efi/protocol/AcpiSupport.h"

// The platform maker's IANA enterprise number, carried in ASF_INFO most
// significant byte first. A build setting (CMake cache variable
// MGMT_ALERT_IANA_MANUFACTURER_ID); the default 32473 is the enterprise number
// IANA reserves for documentation (RFC 5612).
#ifndef ASF_IANA_MANUFACTURER_ID
#define ASF_IANA_MANUFACTURER_ID 32473
#endif

#pragma pack(push, 1)
struct ASF_RECORD_HEADER {
  UINT8 Type;  // bit 7 marks the last record
  UINT8 Reserved;
  UINT16 RecordLength;
};
static_assert(sizeof(ASF_RECORD_HEADER) == 4);

struct ASF_INFO {
  ASF_RECORD_HEADER Header;
  UINT8 MinWatchdogResetValue;
  UINT8 MinPollingInterval;
  UINT16 SystemId;
  UINT8 IanaManufacturerId[4];  // most significant byte first
  UINT8 FeatureFlags;
  UINT8 Reserved[3];
};
static_assert(sizeof(ASF_INFO) == 16);
static_assert(offsetof(ASF_INFO, IanaManufacturerId) == 8);

struct ASF_ALERT_DATA {
  UINT8 DeviceAddress;
  UINT8 Command;
  UINT8 DataMask;
  UINT8 CompareValue;
  UINT8 EventSensorType;
  UINT8 EventType;
  UINT8 EventOffset;
  UINT8 EventSourceType;
  UINT8 EventSeverity;
  UINT8 SensorNumber;
  UINT8 Entity;
  UINT8 EntityInstance;
};
static_assert(sizeof(ASF_ALERT_DATA) == 12);

inline constexpr UINTN ASF_ALERT_COUNT = 3;
struct ASF_ALRT {
  ASF_RECORD_HEADER Header;
  UINT8 AssertionEventBitMask;
  UINT8 DeassertionEventBitMask;
  UINT8 NumberOfAlerts;
  UINT8 ArrayElementLength;
  ASF_ALERT_DATA Alerts[ASF_ALERT_COUNT];
};
static_assert(sizeof(ASF_ALRT) == 44);
static_assert(offsetof(ASF_ALRT, Alerts) == 8);

struct ASF_CONTROL_DATA {
  UINT8 Function;
  UINT8 DeviceAddress;
  UINT8 Command;
  UINT8 DataValue;
};
static_assert(sizeof(ASF_CONTROL_DATA) == 4);

inline constexpr UINTN ASF_CONTROL_COUNT = 4;
struct ASF_RCTL {
  ASF_RECORD_HEADER Header;
  UINT8 NumberOfControls;
  UINT8 ArrayElementLength;
  UINT16 Reserved;
  ASF_CONTROL_DATA Controls[ASF_CONTROL_COUNT];
};
static_assert(sizeof(ASF_RCTL) == 24);
static_assert(offsetof(ASF_RCTL, Controls) == 8);

// The RMCP boot-option fields (completion code onwards) mirror the Return
// Boot Options record from its IANA number on, byte for byte.
struct ASF_RMCP {
  ASF_RECORD_HEADER Header;
  UINT8 RemoteControlCapabilities[7];
  UINT8 RmcpCompletionCode;
  UINT8 RmcpIanaEnterpriseId[4];
  UINT8 RmcpSpecialCommand;
  UINT8 RmcpSpecialCommandParameter[2];
  UINT8 RmcpBootOptions[2];
  UINT8 RmcpOemParameters[2];
};
static_assert(sizeof(ASF_RMCP) == 23);
static_assert(offsetof(ASF_RMCP, RmcpCompletionCode) == 11);
static_assert(offsetof(ASF_RMCP, RmcpIanaEnterpriseId) == 12);
static_assert(offsetof(ASF_RMCP, RmcpSpecialCommand) == 16);
static_assert(offsetof(ASF_RMCP, RmcpOemParameters) == 21);

inline constexpr UINTN ASF_FIXED_SMBUS_ADDRESS_COUNT = 11;
struct ASF_ADDR {
  ASF_RECORD_HEADER Header;
  UINT8 SeepromAddress;
  UINT8 NumberOfDevices;
  UINT8 FixedSmbusAddresses[ASF_FIXED_SMBUS_ADDRESS_COUNT];
};
static_assert(sizeof(ASF_ADDR) == 17);

struct ASF_ACPI_TABLE {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  ASF_INFO Info;
  ASF_ALRT Alrt;
  ASF_RCTL Rctl;
  ASF_RMCP Rmcp;
  ASF_ADDR Addr;
};
#pragma pack(pop)
static_assert(offsetof(ASF_ACPI_TABLE, Info) == 36);
static_assert(offsetof(ASF_ACPI_TABLE, Alrt) == 52);
static_assert(offsetof(ASF_ACPI_TABLE, Rctl) == 96);
static_assert(offsetof(ASF_ACPI_TABLE, Rmcp) == 120);
static_assert(offsetof(ASF_ACPI_TABLE, Addr) == 143);
static_assert(offsetof(ASF_ACPI_TABLE, Rmcp) + offsetof(ASF_RMCP, RmcpCompletionCode) == 131);
static_assert(offsetof(ASF_ACPI_TABLE, Rmcp) + offsetof(ASF_RMCP, RmcpIanaEnterpriseId) == 132);
static_assert(offsetof(ASF_ACPI_TABLE, Rmcp) + offsetof(ASF_RMCP, RmcpSpecialCommand) == 136);
static_assert(offsetof(ASF_ACPI_TABLE, Rmcp) + offsetof(ASF_RMCP, RmcpOemParameters) == 141);
static_assert(sizeof(ASF_ACPI_TABLE) == 160);

// Number of RMCP bytes filled from the boot options (IANA number to OEM parameters).
inline constexpr UINTN ASF_RMCP_BOOT_OPTION_BYTES = 11;
static_assert(offsetof(ASF_RMCP, RmcpOemParameters) + 2 - offsetof(ASF_RMCP, RmcpIanaEnterpriseId) ==
              ASF_RMCP_BOOT_OPTION_BYTES);

// The table image: writable, since the RMCP fields are filled in before the
// table is handed to the ACPI service.
extern ASF_ACPI_TABLE gAsfAcpiTable;

// SMBIOS OEM structure of type 129 naming the ASF implementation: an 8-byte
// formatted area, two strings and the double zero ending the string set.
#pragma pack(push, 1)
struct SMBIOS_ASF_RECORD {
  UINT8 Type;
  UINT8 Length;  // of the formatted area
  UINT16 Handle;
  UINT8 Fixed[4];
  CHAR8 String1[10];  // "Varek_ASF" and its zero
  CHAR8 String2[13];  // "Varek_ASF_001"
  UINT8 String2End;
  UINT8 StringSetEnd;
};
#pragma pack(pop)
static_assert(offsetof(SMBIOS_ASF_RECORD, String1) == 8);
static_assert(offsetof(SMBIOS_ASF_RECORD, String2) == 18);
static_assert(offsetof(SMBIOS_ASF_RECORD, String2End) == 31);
static_assert(sizeof(SMBIOS_ASF_RECORD) == 33);

extern CONST SMBIOS_ASF_RECORD gAsfSmbiosRecord;
