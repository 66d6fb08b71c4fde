// Power-button lock: a remote console can ask, through the boot options, that
// the power button be locked while the firmware runs. The lock is taken at
// driver start and lifted at ReadyToBoot; "PWRBTNLock" records whether it is
// still held, so that only one ReadyToBoot signal releases it.
#include "AsfExtensions.h"
#include "MgmtAlert.h"
#include "efi/guid/PwrBtnLockVariable.h"
#include "efi/protocol/PwrBtnControl.h"
#include "hw/AcpiPm1.h"
#include "lib/HwAccess.h"
#include "lib/SupportLib.h"

namespace {
constexpr CHAR16 kPwrBtnLockName[] = u"PWRBTNLock";
constexpr UINT32 kPwrBtnLockAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
static_assert(kPwrBtnLockAttributes == 6);

// PWRBTN_EN is bit 0 of PM1_EN's high byte, which is read and written alone.
constexpr UINT16 kPm1EnHighByte = PM1_EN + 1;
constexpr UINT8 kPwrBtnEnInHighByte = PM1_EN_PWRBTN_EN >> 8;
static_assert(kPm1EnHighByte == 0x403 && kPwrBtnEnInHighByte == 0x01);
}  // namespace

static VOID AsfSetPwrBtnLockVariable(UINT8 Value) {
  gRT->SetVariable(kPwrBtnLockName, &gPwrBtnLockVariableGuid, kPwrBtnLockAttributes, sizeof(Value), &Value);
}

VOID AsfPwrBtnLock(VOID) {
  PWRBTN_CONTROL_PROTOCOL *PwrBtn = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPwrBtnControlProtocolGuid, NULL, (VOID **)&PwrBtn))) return;

  PwrBtn->SetPwrBtnEnable(1);
  UINT8 Locked = 0;
  if (PwrBtnLockRequested) {
    PwrBtn->SetPwrBtnEnable(0);
    Locked = 1;
  }
  AsfSetPwrBtnLockVariable(Locked);
}

// The release reads and clears "PWRBTNLock"; the variable services may be
// called up to TPL_CALLBACK only, so it runs from this event.
static EFI_EVENT mReleaseEvent;

static VOID EFIAPI AsfPwrBtnRelease(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;

  UINT8 Locked = 0;
  UINTN Size = sizeof(Locked);
  if (EFI_ERROR(gRT->GetVariable(kPwrBtnLockName, &gPwrBtnLockVariableGuid, NULL, &Size, &Locked))) return;
  if (Locked == 0) return;

  // Without the protocol nothing changes: the variable keeps 1 and the next
  // ReadyToBoot signal tries again.
  PWRBTN_CONTROL_PROTOCOL *PwrBtn = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPwrBtnControlProtocolGuid, NULL, (VOID **)&PwrBtn))) return;

  PwrBtn->SetPwrBtnEnable(1);
  IoWrite8(kPm1EnHighByte, IoRead8(kPm1EnHighByte) | kPwrBtnEnInHighByte);
  AsfSetPwrBtnLockVariable(0);
}

// ReadyToBoot reaches the driver here at TPL_NOTIFY; the release runs at
// TPL_CALLBACK once the notify level is left, with the other TPL_CALLBACK
// ReadyToBoot work. The event is made at the first signal and kept.
VOID EFIAPI AsfPwrBtnUnlockNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;

  if (mReleaseEvent == NULL &&
      EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AsfPwrBtnRelease, NULL, &mReleaseEvent))) {
    mReleaseEvent = NULL;  // the variable keeps 1: the next ReadyToBoot signal tries again
    return;
  }
  gBS->SignalEvent(mReleaseEvent);
}
