// EFI_LEGACY_REGION_PROTOCOL (Framework CSM specification): controls whether
// the legacy region 0xC0000-0xFFFFF decodes to RAM and whether that RAM
// accepts writes. While a range is locked, writes to it are discarded by the
// chipset; reads still return its contents.
#pragma once

#include "efi/EfiBase.h"

inline constexpr EFI_GUID gEfiLegacyRegionProtocolGuid = {
    0x0FC9013A, 0x0568, 0x4BA9, {0x9B, 0x7E, 0xC9, 0xC3, 0x90, 0xA6, 0x60, 0x9B}};

struct EFI_LEGACY_REGION_PROTOCOL;

// Decode: turn RAM decoding of the range on or off.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION_DECODE)(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                                     BOOLEAN *On);
// Lock / BootLock / UnLock: make the range read-only / read-only until reset /
// writable. Granularity, when given, receives the size of the blocks the
// chipset locks in.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION_LOCK)(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                                   UINT32 *Granularity);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION_BOOT_LOCK)(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                                        UINT32 *Granularity);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION_UNLOCK)(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                                     UINT32 *Granularity);

struct EFI_LEGACY_REGION_PROTOCOL {
  EFI_LEGACY_REGION_DECODE Decode;
  EFI_LEGACY_REGION_LOCK Lock;
  EFI_LEGACY_REGION_BOOT_LOCK BootLock;
  EFI_LEGACY_REGION_UNLOCK UnLock;
};
static_assert(offsetof(EFI_LEGACY_REGION_PROTOCOL, Lock) == 8);
static_assert(offsetof(EFI_LEGACY_REGION_PROTOCOL, BootLock) == 16);
static_assert(offsetof(EFI_LEGACY_REGION_PROTOCOL, UnLock) == 24);
static_assert(sizeof(EFI_LEGACY_REGION_PROTOCOL) == 32);
