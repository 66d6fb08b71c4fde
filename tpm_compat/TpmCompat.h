// TpmCompat: makes the platform TPM usable by an operating system that boots
// through the CSM. At the first ReadyToBoot it installs the three TCG images
// (TcgLegacyInstall.cpp), and at the first LegacyBoot it hands the resident
// image the final event-log position (TcgHandoff.cpp).
//
// Consumes: "Setup" (byte 517), EFI_TCG_PROTOCOL (and the platform TCG
// driver's instance: TCPA table pointer at byte 56, a UINT32 at byte 64),
// EFI_LEGACY_BIOS_PROTOCOL, EFI_LEGACY_REGION_PROTOCOL,
// EFI_FIRMWARE_VOLUME_PROTOCOL (three raw sections), the ReadyToBoot and
// LegacyBoot event groups.
// Produces: the TCG images in memory, the LEGACY_TPM_ENTRY block in legacy
// memory and the Compatibility16 table's TpmSegment/TpmOffset.
#pragma once

#include "TcgImageHeaders.h"
#include "efi/Efi.h"
#include "efi/protocol/LegacyBios.h"
#include "efi/protocol/Tcg.h"

// The host build exports the entry points tests call directly (by C name);
// the firmware image exports nothing.
#if FW_HOST_BUILD
#define TCG_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TCG_TEST_EXPORT extern "C"
#endif

// The resident image copy once the installation has published everything;
// null before, and again from the first LegacyBoot on.
extern TCG_RESIDENT_HEADER *gInstalledResident;

EFI_STATUS EFIAPI TpmCompatEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI TcgReadyToBootNotify(EFI_EVENT Event, VOID *Context);
TCG_TEST_EXPORT EFI_STATUS EFIAPI TcgLegacyInstall(VOID);
EFI_STATUS ReadFvRawSection(CONST EFI_GUID *NameGuid, VOID **Buffer, UINTN *Size);
EFI_COMPATIBILITY16_TABLE *FindCompatibility16Table(VOID);
VOID Compatibility16SetTpmEntry(EFI_COMPATIBILITY16_TABLE *Table, UINT16 Segment, UINT16 Offset);
VOID *TcgAllocateRuntimeCode(UINTN Size);

// LegacyBoot: TcgLegacyBootHandoff does the work and returns its status;
// TcgLegacyBootNotify is the event's notification function and drops it.
EFI_STATUS TcgLegacyBootHandoff(EFI_EVENT Event, VOID *Context);
VOID EFIAPI TcgLegacyBootNotify(EFI_EVENT Event, VOID *Context);
// Called by the resident image through TCG_RESIDENT_HEADER.LogEventCallback.
EFI_STATUS EFIAPI TcgResidentLogEvent(TCG_PCR_EVENT *Event);

// The platform TCG driver's TCPA client table, or null (no TCG service, or
// an instance without one).
TCPA_CLIENT_TABLE *TcgTcpaTable(EFI_TCG_PROTOCOL *Tcg);
