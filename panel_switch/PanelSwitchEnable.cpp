// Outside SMM: clear the pending PM1 status and enable the power button.
#include "PanelSwitch.h"

#include "lib/SupportLib.h"

EFI_STATUS PanelSwitchEnable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  // Writing back what was read clears exactly the status bits that were set.
  LibIoWrite16(PM1_STS, LibIoRead16(PM1_STS));
  // Written whole, not read first: whatever enables were on before are off now.
  LibIoWrite16(PM1_EN, PANEL_SWITCH_PM1_EN);
  return EFI_SUCCESS;
}
