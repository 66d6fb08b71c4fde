// SMBIOS_STRUCTURE_PROTOCOL: the platform's SMBIOS table service. Its members
// take no instance argument. Drivers here use only AddStructure (fifth slot).
#pragma once

#include "efi/EfiSystemTable.h"

inline constexpr EFI_GUID gSmbiosStructureProtocolGuid = {
    0x5E90A50D, 0x6955, 0x4A49, {0x90, 0x32, 0xDA, 0x38, 0x12, 0xF8, 0xE8, 0xE5}};

// Structure is a complete SMBIOS structure: formatted area, string set and the
// double zero that ends it; Size counts all of it. The service copies it and
// gives the copy a handle of its own.
typedef EFI_STATUS(EFIAPI *SMBIOS_READ_STRUCTURE)(UINT16 Handle, UINT8 **Structure, UINT16 *Size);
typedef EFI_STATUS(EFIAPI *SMBIOS_READ_STRUCTURE_BY_TYPE)(UINT8 Type, UINT16 Instance, UINT8 **Structure, UINT16 *Size);
typedef EFI_STATUS(EFIAPI *SMBIOS_WRITE_STRUCTURE)(UINT16 Handle, UINT8 *Structure, UINT16 Size);
typedef EFI_STATUS(EFIAPI *SMBIOS_DELETE_STRUCTURE)(UINT16 Handle);
typedef EFI_STATUS(EFIAPI *SMBIOS_ADD_STRUCTURE)(UINT8 *Structure, UINT16 Size);

struct SMBIOS_STRUCTURE_PROTOCOL {
  SMBIOS_READ_STRUCTURE ReadStructure;
  SMBIOS_READ_STRUCTURE_BY_TYPE ReadStructureByType;
  SMBIOS_WRITE_STRUCTURE WriteStructure;
  SMBIOS_DELETE_STRUCTURE DeleteStructure;
  SMBIOS_ADD_STRUCTURE AddStructure;
};
static_assert(offsetof(SMBIOS_STRUCTURE_PROTOCOL, AddStructure) == 4 * sizeof(VOID *), "fifth slot");
static_assert(sizeof(SMBIOS_STRUCTURE_PROTOCOL) == 40);
