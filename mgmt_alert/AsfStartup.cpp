// Driver start-up: the entry point, the ASF-ready trigger and once-only ready
// sequence, and the ReadyToBoot handler of an enabled driver.
#include "AsfExtensions.h"
#include "MgmtAlert.h"
#include "efi/guid/AsfHob.h"
#include "lib/SupportLib.h"

// Driver state: zero at load.
BOOLEAN gAsfReady;
BOOLEAN gPwrBtnLockRequested;
EFI_SMBUS_HC_PROTOCOL *gSmbusHc;
EFI_SMBUS_DEVICE_ADDRESS gAsfDeviceAddress;
ASF_BOOT_OPTIONS gAsfBootOptions;
LIST_ENTRY *gPendingAlertList;

static EFI_EVENT mAsfReadyToBootEvent;
static STATUS_CODE_LISTENER_PROTOCOL mStatusCodeListener = {.Listener = AsfStatusCodeListener};
static ASF_BOOT_PROTOCOL mAsfBoot = {.GetBootOptions = AsfCopyBootOptions, .BootFromOptions = BootFromOptions};

EFI_STATUS EFIAPI AsfDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_EVENT Event;
  EFI_HANDLE Handle;

  LibInitialize(ImageHandle, SystemTable);
  AsfReadSetup();

  // Switched off: only the network controller's ASF firmware is switched off,
  // at ReadyToBoot. That is a persistent change of another device's NVRAM, so
  // it is made only on an AsfEnable byte actually read. A "Setup" that cannot
  // be read or is too short to hold AsfEnable runs the driver as enabled, the
  // platform default: alerts still reach the controller, and the watchdog,
  // whose fields are then unknown, stays off.
  if (AsfSetupSize() >= SETUP_MIN_SIZE && AsfSetupUint8(SETUP_ASF_ENABLE_OFFSET) == 0) {
    LibCreateReadyToBootEvent(TPL_NOTIFY, AsfNicDisableNotify, NULL, &Event);
    return EFI_SUCCESS;
  }

  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmbusHcProtocolGuid, NULL, (VOID **)&gSmbusHc)) || gSmbusHc == NULL) {
    gSmbusHc = NULL;
    return EFI_UNSUPPORTED;
  }

  AsfPendingAlertListInit();
  AsfPersistInit();
  AsfReplayErrorIdHobs();
  // With the ready HOB this runs the whole ready sequence now, before the
  // listener exists; the steps below rely on that order.
  AsfReadyTrigger();

  Handle = NULL;
  gBS->InstallProtocolInterface(&Handle, &gStatusCodeListenerProtocolGuid, EFI_NATIVE_INTERFACE, &mStatusCodeListener);
  AsfRegisterAcpiTable();
  AsfPwrBtnLock();
  LibCreateReadyToBootEvent(TPL_NOTIFY, AsfPwrBtnUnlockNotify, NULL, &Event);
  return EFI_SUCCESS;
}

EFI_STATUS AsfReadyTrigger(VOID) {
  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  Address.SmbusDeviceAddress = ASF_SMBUS_ADDRESS;

  // The ready HOB says the controller announced itself before DXE.
  VOID *Hob = LibFindConfigurationTable(gST, &gEfiHobListGuid);
  if (Hob != NULL && LibNextGuidHob(&gAsfReadyHobGuid, &Hob) == EFI_SUCCESS) {
    AsfReadySequence(Address, ASF_READY_NOTIFY_DATA);
  } else {
    gSmbusHc->Notify(gSmbusHc, Address, ASF_READY_NOTIFY_DATA, AsfReadySequence);
  }
  return EFI_SUCCESS;
}

// Called directly or by the SMBus host controller's Host Notify dispatch;
// both arguments are ignored.
EFI_STATUS EFIAPI AsfReadySequence(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data) {
  EFI_HANDLE Handle;
  (VOID) SlaveAddress;
  (VOID) Data;

  if (gAsfReady) return EFI_SUCCESS;
  // Set first, so that every alert raised from here on, the replayed ones
  // included, is sent rather than queued again.
  gAsfReady = TRUE;

  AsfPublishDeviceAddress();
  static CONST UINT8 StartUp[] = {ASF_SUB_STARTUP, ASF_VERSION};
  AsfSendMessage(ASF_CMD_STARTUP, sizeof StartUp, StartUp);
  AsfReadBootOptions();

  Handle = NULL;
  gBS->InstallProtocolInterface(&Handle, &gAsfBootProtocolGuid, EFI_NATIVE_INTERFACE, &mAsfBoot);
  AsfWatchdogControl(ASF_EVENT_SOURCE_BIOS, TRUE);
  AsfReplayPendingAlerts();
  LibCreateReadyToBootEvent(TPL_CALLBACK, AsfReadyToBootNotify, NULL, &mAsfReadyToBootEvent);
  return EFI_SUCCESS;
}

// Runs on every ReadyToBoot signal; the event is never closed.
VOID EFIAPI AsfReadyToBootNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;

  AsfAddSmbiosRecord();
  AsfWatchdogControl(ASF_EVENT_SOURCE_BIOS, FALSE);
  AsfWatchdogControl(ASF_EVENT_SOURCE_OS, TRUE);
  AsfSetSystemState(0);
  AsfResendPersistedErrors();
}
