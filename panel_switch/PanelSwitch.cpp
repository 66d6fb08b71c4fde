// Entry point: runs once as a boot-service driver (PM1 programming, then SMM
// registration of this image) and once more inside SMRAM.
#include "PanelSwitch.h"

#include "lib/SupportLib.h"

EFI_STATUS EFIAPI PanelSwitchEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  return SmmDriverStart(ImageHandle, SystemTable, PanelSwitchSmmInit, PanelSwitchEnable);
}
