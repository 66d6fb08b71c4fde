// Remote boot: the steps of ASF_BOOT_PROTOCOL.BootFromOptions. Only legacy
// (BBS) boot targets are supported.
#pragma once

#include "efi/Efi.h"

// The in-memory boot option of a remote boot. It never leaves the driver; the
// unnamed words are kept so the record has the layout other boot code knows.
struct LEGACY_BOOT_OPTION {
  UINT64 Signature;  // "BdCO" in its low four bytes
  UINT64 Reserved1[2];
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // owned copy
  UINT64 Reserved2[2];
  UINT16 BootCurrent;  // the value written to "BootCurrent"
  UINT32 Attribute;
  CHAR16 *Description;  // owned copy, terminator included
  VOID *LoadOptions;
  UINT32 LoadOptionsSize;
};
static_assert(offsetof(LEGACY_BOOT_OPTION, DevicePath) == 24);
static_assert(offsetof(LEGACY_BOOT_OPTION, BootCurrent) == 48);
static_assert(offsetof(LEGACY_BOOT_OPTION, Attribute) == 52);
static_assert(offsetof(LEGACY_BOOT_OPTION, Description) == 56);
static_assert(offsetof(LEGACY_BOOT_OPTION, LoadOptions) == 64);
static_assert(offsetof(LEGACY_BOOT_OPTION, LoadOptionsSize) == 72);
static_assert(sizeof(LEGACY_BOOT_OPTION) == 80);

#define LEGACY_BOOT_OPTION_SIGNATURE 0x4F436442ULL

// Chooses the BBS device the stored special command asks for. *DevicePath is
// set only when a path was asked for (and may then be null).
EFI_STATUS AsfSelectBootDevice(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
// Makes the Instance-th entry of DeviceType the only bootable BBS entry and
// returns a 13-byte BBS device path for it, or null.
EFI_DEVICE_PATH_PROTOCOL *AsfBuildBbsDevicePath(UINT16 DeviceType, UINT16 Instance);
// A new option owning copies of DevicePath and Description, or null (then
// nothing stays allocated).
LEGACY_BOOT_OPTION *AsfCreateBootOption(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *Description);
// Frees an option and the copies it owns.
VOID AsfFreeBootOption(LEGACY_BOOT_OPTION *Option);
// Sets "BootCurrent", signals ReadyToBoot and boots a BBS option.
EFI_STATUS AsfLaunchBootOption(LEGACY_BOOT_OPTION *Option);
EFI_STATUS AsfLegacyBoot(LEGACY_BOOT_OPTION *Option);
