// Inside SMM: report whether the power-button SMI dispatcher is present. No
// handler is registered and the interface is not kept.
#include "PanelSwitch.h"

#include "efi/protocol/SmmPowerButtonDispatch.h"
#include "lib/SupportLib.h"

EFI_STATUS PanelSwitchSmmInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  VOID *Dispatch = NULL;
  return gBS->LocateProtocol(&gEfiSmmPowerButtonDispatchProtocolGuid, NULL, &Dispatch);
}
