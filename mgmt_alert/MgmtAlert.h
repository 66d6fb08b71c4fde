// MgmtAlert: driver state and the operations shared between its sources.
// One instance of the state per loaded image, all zero at load.
#pragma once

#include "efi/Efi.h"
#include "efi/protocol/AsfBoot.h"
#include "efi/protocol/SmbusHc.h"
#include "efi/protocol/StatusCodeListener.h"

// ---------------------------------------------------------------------------
// Driver state

// FALSE: status-code alerts are queued; TRUE: sent at once. Set once by the
// ready sequence, never cleared.
extern BOOLEAN AsfReady;
// TRUE once a boot-options reply carried the Lock Power Button bit; never cleared.
extern BOOLEAN PwrBtnLockRequested;
// The last copy of "Setup" read (pool), and how many of its bytes are valid:
// 0 when the last read failed. Fields are read only below SetupDataSize.
extern UINT8 *SetupData;
extern UINTN SetupDataSize;
// The SMBus host controller that carries every ASF message.
extern EFI_SMBUS_HC_PROTOCOL *SmbusHc;
// The ASF controller's address; zero until the ready sequence publishes it.
extern EFI_SMBUS_DEVICE_ADDRESS AsfDeviceAddress;
// The kept Return Boot Options reply; all zero until one is received.
extern ASF_BOOT_OPTIONS AsfBootOptions;
// Head of the pending-alert list in use (ours or another component's).
extern LIST_ENTRY *PendingAlertList;
// The event of AsfReadyToBootNotify.
extern EFI_EVENT AsfReadyToBootEvent;

// ---------------------------------------------------------------------------
// Constants

#define ASF_SMBUS_ADDRESS 0x64         // 7-bit address of the ASF controller
#define ASF_READY_NOTIFY_DATA 0x83     // Host Notify data with which it announces itself
#define ASF_VERSION 0x10

// "Setup" fields (byte offsets) and the size the driver needs to see them all.
#define SETUP_WATCHDOG_ENABLE_OFFSET 441
#define SETUP_BIOS_WATCHDOG_TIMEOUT_OFFSET 442
#define SETUP_OS_WATCHDOG_TIMEOUT_OFFSET 444
#define SETUP_ASF_ENABLE_OFFSET 2679
#define SETUP_MIN_SIZE 2680

// Event source types of the watchdog messages.
#define ASF_EVENT_SOURCE_BIOS 0x00
#define ASF_EVENT_SOURCE_OS 0x48

// ---------------------------------------------------------------------------
// Start-up and ready sequence
EFI_STATUS EFIAPI AsfDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS AsfReadyTrigger(VOID);
EFI_STATUS EFIAPI AsfReadySequence(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);
VOID EFIAPI AsfReadyToBootNotify(EFI_EVENT Event, VOID *Context);
// Reads "Setup" afresh into SetupData/SetupDataSize; returns the read status.
EFI_STATUS AsfReadSetup(VOID);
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
EFI_STATUS AsfReplayPendingAlerts(VOID);
EFI_STATUS AsfPersistErrorEvent(UINT32 EventId);
EFI_STATUS AsfReplayErrorIdHobs(VOID);
EFI_STATUS AsfResendPersistedErrors(VOID);
