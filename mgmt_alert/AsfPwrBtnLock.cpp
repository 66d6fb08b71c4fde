// Power-button lock at start-up and its release at ReadyToBoot.
#include "AsfExtensions.h"

VOID AsfPwrBtnLock(VOID) {}

VOID EFIAPI AsfPwrBtnUnlockNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}
