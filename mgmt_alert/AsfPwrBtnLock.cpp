// Power-button lock: a remote console can ask, through the boot options, that
// the power button be locked while the firmware runs. The lock is taken at
// driver start and lifted at ReadyToBoot; "PWRBTNLock" records whether it is
// still held, so that only one ReadyToBoot signal releases it.
//
// The release runs from a TPL_NOTIFY ReadyToBoot notification, ahead of the
// TPL_CALLBACK ReadyToBoot work, but the variable services may be called up
// to TPL_CALLBACK only. So the driver keeps its own record of the lock for the
// release, and the variable is cleared by a TPL_CALLBACK event the release
// signals (made when the lock is taken).
#include "AsfExtensions.h"
#include "MgmtAlert.h"
#include "efi/guid/PwrBtnLockVariable.h"
#include "efi/protocol/PwrBtnControl.h"
#include "hw/AcpiPm1.h"
#include "lib/HwAccess.h"
#include "lib/SupportLib.h"

namespace {
constexpr CHAR16 PWR_BTN_LOCK_NAME[] = u"PWRBTNLock";
constexpr UINT32 PWR_BTN_LOCK_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
static_assert(PWR_BTN_LOCK_ATTRIBUTES == 6);

// PWRBTN_EN is bit 0 of PM1_EN's high byte, which is read and written alone.
constexpr UINT16 PM1_EN_HIGH_BYTE = PM1_EN + 1;
constexpr UINT8 PWR_BTN_EN_IN_HIGH_BYTE = PM1_EN_PWRBTN_EN >> 8;
static_assert(PM1_EN_HIGH_BYTE == 0x403 && PWR_BTN_EN_IN_HIGH_BYTE == 0x01);
}  // namespace

static BOOLEAN mLocked;
static EFI_EVENT mClearEvent;

static VOID AsfSetPwrBtnLockVariable(UINT8 Value) {
  gRT->SetVariable(PWR_BTN_LOCK_NAME, &gPwrBtnLockVariableGuid, PWR_BTN_LOCK_ATTRIBUTES, sizeof(Value), &Value);
}

static VOID EFIAPI AsfClearPwrBtnLockVariable(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  AsfSetPwrBtnLockVariable(0);
}

VOID AsfPwrBtnLock(VOID) {
  PWRBTN_CONTROL_PROTOCOL *PwrBtn = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPwrBtnControlProtocolGuid, NULL, (VOID **)&PwrBtn))) return;

  PwrBtn->SetPwrBtnEnable(1);
  UINT8 Locked = 0;
  if (gPwrBtnLockRequested) {
    PwrBtn->SetPwrBtnEnable(0);
    Locked = 1;
    // Without this event the variable keeps 1 after the release.
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AsfClearPwrBtnLockVariable, NULL, &mClearEvent)))
      mClearEvent = NULL;
  }
  mLocked = Locked != 0;
  AsfSetPwrBtnLockVariable(Locked);
}

VOID EFIAPI AsfPwrBtnUnlockNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;

  if (!mLocked) return;

  // Without the protocol nothing changes: the lock is still held and the next
  // ReadyToBoot signal tries again.
  PWRBTN_CONTROL_PROTOCOL *PwrBtn = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPwrBtnControlProtocolGuid, NULL, (VOID **)&PwrBtn))) return;

  PwrBtn->SetPwrBtnEnable(1);
  IoWrite8(PM1_EN_HIGH_BYTE, IoRead8(PM1_EN_HIGH_BYTE) | PWR_BTN_EN_IN_HIGH_BYTE);
  mLocked = FALSE;
  if (mClearEvent != NULL) gBS->SignalEvent(mClearEvent);
}
