// PWRBTN_CONTROL_PROTOCOL: the platform's power-button control. Enable 1 lets
// the power button act, Enable 0 keeps it from acting. No instance argument.
#pragma once

#include "efi/EfiSystemTable.h"

inline constexpr EFI_GUID gPwrBtnControlProtocolGuid = {
    0x13DD13CB, 0x09EB, 0x4E37, {0x83, 0xFF, 0x34, 0x34, 0x4D, 0x2A, 0x15, 0x92}};

typedef EFI_STATUS(EFIAPI *PWRBTN_SET_ENABLE)(UINT8 Enable);

struct PWRBTN_CONTROL_PROTOCOL {
  PWRBTN_SET_ENABLE SetPwrBtnEnable;
};
static_assert(sizeof(PWRBTN_CONTROL_PROTOCOL) == 8);
