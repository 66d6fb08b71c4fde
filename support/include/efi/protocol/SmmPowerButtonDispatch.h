// EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL (Framework SMM): registers SMI
// handlers for the power button. This system only looks it up, so its two
// members (Register, UnRegister) keep their slots untyped.
#pragma once

#include "efi/EfiBase.h"

inline constexpr EFI_GUID gEfiSmmPowerButtonDispatchProtocolGuid = {
    0xB709EFA0, 0x47A6, 0x4B41, {0xB9, 0x31, 0x12, 0xEC, 0xE7, 0xA8, 0xEE, 0x56}};

struct EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL {
  VOID *Register;
  VOID *UnRegister;
};
static_assert(sizeof(EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL) == 16);
