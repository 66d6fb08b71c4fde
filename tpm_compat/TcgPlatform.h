// File names (GUIDs) of the three TCG images in the firmware volumes, and the
// platform constants the installation uses.
#pragma once

#include "efi/EfiBase.h"

// 16-bit TCG service image, placed in the legacy region.
inline constexpr EFI_GUID gTcgLegacy16FileGuid = {
    0x142204E2, 0xC7B1, 0x4AF9, {0xA7, 0x29, 0x92, 0x37, 0x58, 0xD9, 0x6D, 0x03}};
// Resident TCG image, placed in runtime-code memory.
inline constexpr EFI_GUID gTcgResidentFileGuid = {
    0x0AA31BC6, 0x3379, 0x41E8, {0x82, 0x5A, 0x53, 0xF8, 0x2C, 0xC0, 0xF2, 0x54}};
// Auxiliary TCG image, placed in runtime-code memory.
inline constexpr EFI_GUID gTcgAuxiliaryFileGuid = {
    0x7D113AA9, 0x6280, 0x48C6, {0xBA, 0xCE, 0xDF, 0xE7, 0x66, 0x8E, 0x83, 0x07}};

// The legacy region the CSM hands out blocks from and the driver unlocks.
#define TCG_LEGACY_REGION_BASE 0xE0000U
#define TCG_LEGACY_REGION_LENGTH 0x20000U
#define TCG_LEGACY_REGION_END (TCG_LEGACY_REGION_BASE + TCG_LEGACY_REGION_LENGTH)
#define TCG_LEGACY_ALIGNMENT 0x10

// "Setup": the driver's option byte and the size it reads.
#define TCG_SETUP_SIZE 2779
#define TCG_SETUP_OPTION_OFFSET 517
#define TCG_SETUP_OPTION_ON 1

// Notification level of the ReadyToBoot notification: one above TPL_APPLICATION.
#define TCG_READY_TO_BOOT_TPL (TPL_APPLICATION + 1)
