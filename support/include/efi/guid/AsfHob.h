// GUID-extension HOBs that the pre-DXE phase leaves for the ASF driver.
#pragma once

#include "efi/EfiBase.h"

// Present when the ASF controller was found ready before DXE; no payload is read.
inline constexpr EFI_GUID gAsfReadyHobGuid = {
    0x66DE0EEF, 0xD8B1, 0x48A6, {0xB3, 0x74, 0x3F, 0x38, 0x0B, 0x33, 0xEC, 0x38}};
// One held-back status code: CodeValue and CodeType at the offsets of ASF_PENDING_ALERT.
inline constexpr EFI_GUID gAsfPendingAlertHobGuid = {
    0xF70FF251, 0x5480, 0x469C, {0xB9, 0x72, 0xDC, 0xB3, 0x27, 0xB8, 0x3A, 0x13}};
// One catalogue event id (UINT32, first payload word) to be persisted.
inline constexpr EFI_GUID gAsfErrorIdHobGuid = {
    0x6869B959, 0x9D4C, 0x4955, {0xA9, 0xBE, 0xCD, 0x48, 0x6F, 0x2A, 0x45, 0xBA}};

// Byte offsets from the start of the HOB (generic header 8 + name 16 = 24).
#define ASF_HOB_CODE_VALUE_OFFSET 24
#define ASF_HOB_CODE_TYPE_OFFSET 28
#define ASF_HOB_EVENT_ID_OFFSET 24
