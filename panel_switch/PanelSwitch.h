// PanelSwitch private header.
//
// Consumes: EFI_SMM_BASE_PROTOCOL, EFI_LOADED_IMAGE_PROTOCOL and
//   EFI_DEVICE_PATH_PROTOCOL (outside SMM); EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL
//   (inside SMM, looked up only); ACPI PM1_STS and PM1_EN.
// Produces: nothing; it leaves no event, timer or handler behind.
#pragma once

#include "efi/Efi.h"
#include "hw/AcpiPm1.h"

// Power button and global enable on, every other enable off.
inline constexpr UINT16 PANEL_SWITCH_PM1_EN = PM1_EN_PWRBTN_EN | PM1_EN_GBL_EN;
static_assert(PANEL_SWITCH_PM1_EN == 0x0120);

EFI_STATUS EFIAPI PanelSwitchEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS PanelSwitchEnable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS PanelSwitchSmmInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
