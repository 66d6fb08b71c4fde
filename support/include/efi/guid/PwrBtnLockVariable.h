// "PWRBTNLock": one byte, 1 while the ASF driver holds the power button locked
// in this boot, 0 when it is not (or no longer) locked. Boot-service and
// runtime access, not non-volatile.
#pragma once

#include "efi/EfiBase.h"

inline constexpr EFI_GUID gPwrBtnLockVariableGuid = {
    0x4D1E32D6, 0x5667, 0x4978, {0x84, 0xD6, 0x34, 0xF9, 0x48, 0xCF, 0x8E, 0x69}};
