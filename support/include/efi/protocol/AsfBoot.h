// ASF_BOOT_PROTOCOL: the remote boot options that the ASF controller returned
// in this boot, and the operation that carries out the remote boot request.
#pragma once

#include "efi/EfiSystemTable.h"

inline constexpr EFI_GUID gAsfBootProtocolGuid = {
    0x6CB95C7C, 0xD8A9, 0x48D0, {0xB5, 0x85, 0xE7, 0x37, 0x3E, 0x0A, 0x63, 0xA3}};

// The 13 data bytes of a Return Boot Options reply (ASF 2.0), kept unchanged.
#pragma pack(push, 1)
struct ASF_BOOT_OPTIONS {
  UINT8 SubCommand;                  // 16h Return Boot Options
  UINT8 Version;                     // echoed in Clear Boot Options
  UINT8 IanaEnterpriseNumber[4];     // the ASF number 4542 is 00 00 11 BE on the wire
  UINT8 SpecialCommand;              // 01 PXE, 02 hard drive, 03 safe mode, 04 diagnostics, 05 CD/DVD
  UINT8 SpecialCommandParameter[2];  // little-endian as this firmware reads it
  UINT8 BootOptionsBitMask[2];       // byte 0 bit 1: lock power button; byte 1 bit 4: force progress events
  UINT8 OemParameters[2];
};
#pragma pack(pop)
static_assert(sizeof(ASF_BOOT_OPTIONS) == 13);
static_assert(offsetof(ASF_BOOT_OPTIONS, IanaEnterpriseNumber) == 2);
static_assert(offsetof(ASF_BOOT_OPTIONS, SpecialCommand) == 6);
static_assert(offsetof(ASF_BOOT_OPTIONS, SpecialCommandParameter) == 7);
static_assert(offsetof(ASF_BOOT_OPTIONS, BootOptionsBitMask) == 9);
static_assert(offsetof(ASF_BOOT_OPTIONS, OemParameters) == 11);

#define ASF_BOOT_OPTIONS_SIZE 13
#define ASF_RETURN_BOOT_OPTIONS 0x16
#define ASF_NO_BOOT_OPTIONS 0x17

struct ASF_BOOT_PROTOCOL;

// Copies the 13 bytes of this boot's options (all zero when none were returned)
// to Buffer, which holds at least 13 bytes.
typedef EFI_STATUS(EFIAPI *ASF_GET_BOOT_OPTIONS)(ASF_BOOT_PROTOCOL *This, VOID *Buffer);
// Carries out the stored remote boot request; does not come back when the boot starts.
typedef EFI_STATUS(EFIAPI *ASF_BOOT_FROM_OPTIONS)(ASF_BOOT_PROTOCOL *This);

struct ASF_BOOT_PROTOCOL {
  ASF_GET_BOOT_OPTIONS GetBootOptions;
  ASF_BOOT_FROM_OPTIONS BootFromOptions;
};
static_assert(offsetof(ASF_BOOT_PROTOCOL, BootFromOptions) == 8);
static_assert(sizeof(ASF_BOOT_PROTOCOL) == 16);
