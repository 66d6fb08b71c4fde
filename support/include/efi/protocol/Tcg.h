// EFI_TCG_PROTOCOL (TCG EFI Protocol Specification 1.2): the platform TCG
// driver's service: status, hashing, event logging and TPM pass-through.
// Also the TCPA client ACPI table (log area) and the layout of the platform
// TCG driver's instance as this system's drivers rely on it.
#pragma once

#include "efi/EfiBase.h"

inline constexpr EFI_GUID gEfiTcgProtocolGuid = {
    0xF541796D, 0xA62E, 0x4954, {0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD}};

struct TCG_VERSION {
  UINT8 Major;
  UINT8 Minor;
  UINT8 RevMajor;
  UINT8 RevMinor;
};
static_assert(sizeof(TCG_VERSION) == 4);

struct TCG_EFI_BOOT_SERVICE_CAPABILITY {
  UINT8 Size;
  TCG_VERSION StructureVersion;
  TCG_VERSION ProtocolSpecVersion;
  UINT8 HashAlgorithmBitmap;
  BOOLEAN TPMPresentFlag;
  BOOLEAN TPMDeactivatedFlag;
};
static_assert(sizeof(TCG_EFI_BOOT_SERVICE_CAPABILITY) == 12);

#pragma pack(push, 1)
// One event of the TCG event log: a 32-byte header, then EventSize bytes.
struct TCG_PCR_EVENT {
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT8 Digest[20];
  UINT32 EventSize;
  UINT8 Event[1];
};
static_assert(offsetof(TCG_PCR_EVENT, EventSize) == 28);
static_assert(offsetof(TCG_PCR_EVENT, Event) == 32);

// TCPA client ACPI table: the standard 36-byte ACPI header, the platform
// class, then the event-log area (Laml: minimum length, Lasa: start address).
struct TCPA_CLIENT_TABLE {
  UINT8 Header[36];
  UINT16 PlatformClass;
  UINT32 Laml;
  UINT64 Lasa;
};
static_assert(offsetof(TCPA_CLIENT_TABLE, PlatformClass) == 36);
static_assert(offsetof(TCPA_CLIENT_TABLE, Laml) == 38);
static_assert(offsetof(TCPA_CLIENT_TABLE, Lasa) == 42);
static_assert(sizeof(TCPA_CLIENT_TABLE) == 50);
#pragma pack(pop)

typedef UINT32 TCG_ALGORITHM_ID;
#define TCG_ALG_SHA 0x00000004U

struct EFI_TCG_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_TCG_STATUS_CHECK)(EFI_TCG_PROTOCOL *This,
                                                 TCG_EFI_BOOT_SERVICE_CAPABILITY *ProtocolCapability,
                                                 UINT32 *TCGFeatureFlags, EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                                 EFI_PHYSICAL_ADDRESS *EventLogLastEntry);
typedef EFI_STATUS(EFIAPI *EFI_TCG_HASH_ALL)(EFI_TCG_PROTOCOL *This, UINT8 *HashData, UINT64 HashDataLen,
                                             TCG_ALGORITHM_ID AlgorithmId, UINT64 *HashedDataLen,
                                             UINT8 **HashedDataResult);
// LogEvent: Flags bit 0 set = add the event to the log without extending a PCR.
typedef EFI_STATUS(EFIAPI *EFI_TCG_LOG_EVENT)(EFI_TCG_PROTOCOL *This, TCG_PCR_EVENT *TCGLogData, UINT32 *EventNumber,
                                              UINT32 Flags);
typedef EFI_STATUS(EFIAPI *EFI_TCG_PASS_THROUGH_TO_TPM)(EFI_TCG_PROTOCOL *This, UINT32 TpmInputParameterBlockSize,
                                                        UINT8 *TpmInputParameterBlock,
                                                        UINT32 TpmOutputParameterBlockSize,
                                                        UINT8 *TpmOutputParameterBlock);
typedef EFI_STATUS(EFIAPI *EFI_TCG_HASH_LOG_EXTEND_EVENT)(EFI_TCG_PROTOCOL *This, EFI_PHYSICAL_ADDRESS HashData,
                                                          UINT64 HashDataLen, TCG_ALGORITHM_ID AlgorithmId,
                                                          TCG_PCR_EVENT *TCGLogData, UINT32 *EventNumber,
                                                          EFI_PHYSICAL_ADDRESS *EventLogLastEntry);

struct EFI_TCG_PROTOCOL {
  EFI_TCG_STATUS_CHECK StatusCheck;
  EFI_TCG_HASH_ALL HashAll;
  EFI_TCG_LOG_EVENT LogEvent;
  EFI_TCG_PASS_THROUGH_TO_TPM PassThroughToTpm;
  EFI_TCG_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
};
static_assert(offsetof(EFI_TCG_PROTOCOL, LogEvent) == 16);
static_assert(sizeof(EFI_TCG_PROTOCOL) == 40);

#define TCG_LOG_EVENT_NO_EXTEND 0x00000001U

// The platform TCG driver's instance, of which the published interface is the
// first member: beyond it, this system reads the pointer to the driver's TCPA
// client table (byte 56) and one UINT32 of the driver's own (byte 64).
struct TCG_PLATFORM_INSTANCE {
  EFI_TCG_PROTOCOL Protocol;
  UINT8 Private40[16];
  TCPA_CLIENT_TABLE *TcpaTable;
  UINT32 InstanceValue;
};
static_assert(offsetof(TCG_PLATFORM_INSTANCE, TcpaTable) == 56);
static_assert(offsetof(TCG_PLATFORM_INSTANCE, InstanceValue) == 64);
