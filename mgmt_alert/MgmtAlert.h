// MgmtAlert: the ASF management-alerting driver. Private header: the driver
// state and the operations shared between its sources. One instance of the
// state per loaded image, all zero at load.
//
// Consumes: EFI_SMBUS_HC_PROTOCOL (Execute, Notify), EFI_ACPI_SUPPORT_PROTOCOL,
//           SMBIOS_STRUCTURE_PROTOCOL, EFI_LEGACY_BIOS_PROTOCOL,
//           PWRBTN_CONTROL_PROTOCOL, another component's
//           ASF_PENDING_ALERT_LIST_PROTOCOL when present; the HOB list (ASF
//           ready, pending alerts, error ids); variables "Setup",
//           "ASFDevAddress", "AsfForcePushErrorPET", "PWRBTNLock".
// Produces: STATUS_CODE_LISTENER_PROTOCOL, ASF_BOOT_PROTOCOL,
//           ASF_PENDING_ALERT_LIST_PROTOCOL (when none is there), the ASF!
//           ACPI table, the SMBIOS type 129 record; variables "ASFDevAddress",
//           "AsfForcePushErrorPET", "PWRBTNLock", "BootCurrent"; SMBus messages
//           to the ASF controller; the network controller's NVRAM ASF bit.
//
// Sources: AsfStartup (entry, ready sequence, ReadyToBoot), AsfSetup (the
// copy of "Setup" and its readers), AsfMessages (the
// SMBus messages), AsfStatusCode and AsfAlertTables (status codes to alerts),
// AsfDeferred (queued and persisted alerts), AsfRemoteBoot, AsfPwrBtnLock,
// AsfAcpiSmbiosInstall and AsfAcpiSmbiosLayout (the ASF! table and SMBIOS
// record), AsfNicDisable with NicAccess and NicCrc32 (the network
// controller's ASF disable). The SMBus vocabulary is in AsfSmbus.h.
#pragma once

#include "AsfSmbus.h"
#include "efi/Efi.h"
#include "efi/protocol/AsfBoot.h"
#include "efi/protocol/SmbusHc.h"
#include "efi/protocol/StatusCodeListener.h"

// ---------------------------------------------------------------------------
// Driver state

// FALSE: status-code alerts are queued; TRUE: sent at once. Set once by the
// ready sequence, never cleared.
extern BOOLEAN gAsfReady;
// TRUE once a boot-options reply carried the Lock Power Button bit; never cleared.
extern BOOLEAN gPwrBtnLockRequested;
// The SMBus host controller that carries every ASF message.
extern EFI_SMBUS_HC_PROTOCOL *gSmbusHc;
// The ASF controller's address; zero until the ready sequence publishes it.
extern EFI_SMBUS_DEVICE_ADDRESS gAsfDeviceAddress;
// The kept Return Boot Options reply; all zero until one is received.
extern ASF_BOOT_OPTIONS gAsfBootOptions;
// Head of the pending-alert list in use (ours or another component's).
extern LIST_ENTRY *gPendingAlertList;

// ---------------------------------------------------------------------------
// Constants

// "Setup" fields (byte offsets) and the size the driver needs to see them all.
#define SETUP_WATCHDOG_ENABLE_OFFSET 441
#define SETUP_BIOS_WATCHDOG_TIMEOUT_OFFSET 442
#define SETUP_OS_WATCHDOG_TIMEOUT_OFFSET 444
#define SETUP_ASF_ENABLE_OFFSET 2679
#define SETUP_MIN_SIZE 2680

// ---------------------------------------------------------------------------
// Start-up and ready sequence
EFI_STATUS EFIAPI AsfDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS AsfReadyTrigger(VOID);
EFI_STATUS EFIAPI AsfReadySequence(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);
VOID EFIAPI AsfReadyToBootNotify(EFI_EVENT Event, VOID *Context);

// ---------------------------------------------------------------------------
// The copy of "Setup" (AsfSetup.cpp)
// Reads "Setup" afresh; returns the read status.
EFI_STATUS AsfReadSetup(VOID);
// How many bytes the last read gave: 0 when it failed.
UINTN AsfSetupSize(VOID);
// A "Setup" byte or little-endian word; 0 when it lies beyond the bytes read.
UINT8 AsfSetupUint8(UINTN Offset);
UINT16 AsfSetupUint16(UINTN Offset);

// ---------------------------------------------------------------------------
// ASF SMBus messages
EFI_STATUS AsfSendMessage(UINT8 Command, UINTN Length, CONST UINT8 *Data);
EFI_STATUS AsfSetSystemState(UINT8 State);
EFI_STATUS AsfWatchdogControl(UINT8 EventSourceType, BOOLEAN Start);
EFI_STATUS AsfReadBootOptions(VOID);
EFI_STATUS AsfPublishDeviceAddress(VOID);
EFI_STATUS EFIAPI AsfCopyBootOptions(ASF_BOOT_PROTOCOL *This, VOID *Buffer);

// ---------------------------------------------------------------------------
// Status-code alerts
EFI_STATUS EFIAPI AsfStatusCodeListener(VOID *Context, EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE CodeValue,
                                        UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
EFI_STATUS AsfAlertFromStatusCode(UINT32 CodeType, UINT32 CodeValue);
EFI_STATUS AsfPushEvent(UINT32 EventId);
BOOLEAN AsfForceProgressEvents(VOID);

// ---------------------------------------------------------------------------
// Deferred alerts and error persistence
EFI_STATUS AsfPendingAlertListInit(VOID);
EFI_STATUS AsfQueueAlert(UINT32 CodeType, UINT32 CodeValue);
BOOLEAN AsfAboveNotify(VOID);
EFI_STATUS AsfReplayPendingAlerts(VOID);
// Makes the event that appends ids failed above TPL_CALLBACK (driver start).
EFI_STATUS AsfPersistInit(VOID);
EFI_STATUS AsfPersistErrorEvent(UINT32 EventId);
EFI_STATUS AsfReplayErrorIdHobs(VOID);
EFI_STATUS AsfResendPersistedErrors(VOID);
