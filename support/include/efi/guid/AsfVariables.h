// Variables of the ASF driver.
#pragma once

#include "efi/EfiBase.h"

// "ASFDevAddress": one byte, the ASF controller's 7-bit SMBus address; boot services only.
inline constexpr EFI_GUID gAsfDevAddressVariableGuid = {
    0x10CBBC6C, 0x191E, 0x4BC6, {0xAA, 0x55, 0xC9, 0x7A, 0x69, 0xC5, 0x28, 0x1D}};
// "AsfForcePushErrorPET": packed UINT32 event ids still to be delivered; non-volatile.
inline constexpr EFI_GUID gAsfForcePushErrorPetVariableGuid = {
    0x77A7B178, 0x94E3, 0x4F44, {0x85, 0x8F, 0x79, 0x02, 0xD9, 0xA9, 0x04, 0xCC}};
