// Network-controller ASF disable at ReadyToBoot.
#include "AsfExtensions.h"

VOID EFIAPI AsfNicDisableNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}
