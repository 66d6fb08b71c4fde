// The firmware-file names (FFS file GUIDs, FILE_GUID of each module
// description) of the shipped driver images. A driver's device path ends in
// a firmware-file node carrying this GUID, so PanelSwitch's self-registration
// path names it; the packaged firmware volume, the module descriptions and the
// emulated platform's firmware volume all take the GUID from this table.
// The values are name-based GUIDs (version 5 layout) of each image's name,
// fixed here so that they never change with a rename.
#pragma once

#include "efi/EfiBase.h"

struct DRIVER_FILE_NAME {
  const char *ImageName;
  EFI_GUID FileGuid;
};

inline constexpr DRIVER_FILE_NAME gDriverFileNames[] = {
    {"MgmtAlert", {0xDD97CB52, 0x9D4B, 0x5FBA, {0xB2, 0x65, 0x18, 0x5D, 0xCB, 0xE7, 0x0D, 0xA7}}},
    {"CardBridge", {0x3C3CA10A, 0x9597, 0x512E, {0xB3, 0x24, 0xC5, 0x6B, 0xEE, 0x7A, 0x60, 0xA9}}},
    {"TpmCompat", {0x6A2252CB, 0xD9A7, 0x5636, {0x88, 0xD4, 0x23, 0x7F, 0x0F, 0xA0, 0x0F, 0x9F}}},
    {"PanelSwitch", {0xB8AE8706, 0xF670, 0x5451, {0xAD, 0xBC, 0xE3, 0xB2, 0x58, 0xC7, 0xDF, 0x28}}},
};
