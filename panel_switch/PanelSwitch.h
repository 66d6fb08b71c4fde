// PanelSwitch private header.
//
// Consumes: EFI_SMM_BASE_PROTOCOL, EFI_LOADED_IMAGE_PROTOCOL and
//   EFI_DEVICE_PATH_PROTOCOL (outside SMM); EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL
//   (inside SMM, looked up only); ACPI PM1_STS and PM1_EN.
// Produces: nothing; it leaves no event, timer or handler behind.
#pragma once

#include "efi/Efi.h"

// ACPI fixed-hardware PM1 event registers; the platform's PM I/O base is 0x400.
inline constexpr UINT16 PM_IO_BASE = 0x400;
inline constexpr UINT16 PM1_STS = PM_IO_BASE + 0x0;  // 16 bits, status bits write-1-to-clear
inline constexpr UINT16 PM1_EN = PM_IO_BASE + 0x2;   // 16 bits

inline constexpr UINT16 PM1_EN_GBL_EN = 1u << 5;
inline constexpr UINT16 PM1_EN_PWRBTN_EN = 1u << 8;
// Power button and global enable on, every other enable off.
inline constexpr UINT16 PANEL_SWITCH_PM1_EN = PM1_EN_PWRBTN_EN | PM1_EN_GBL_EN;
static_assert(PANEL_SWITCH_PM1_EN == 0x0120);

EFI_STATUS EFIAPI PanelSwitchEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS PanelSwitchEnable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS PanelSwitchSmmInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
