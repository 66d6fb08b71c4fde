// EFI_SMM_BASE_PROTOCOL (Framework SMM): loads images into SMRAM and tells a
// caller whether it runs inside SMM. Written from the Framework SMM CIS; only
// the members this system calls are typed, the others keep their slots.
#pragma once

#include "efi/EfiSystemTable.h"

inline constexpr EFI_GUID gEfiSmmBaseProtocolGuid = {
    0x1390954D, 0xDA95, 0x4227, {0x93, 0x28, 0x72, 0x82, 0xC2, 0x17, 0xDA, 0xA8}};

// The SMM system table; drivers of this system only keep its address.
struct EFI_SMM_SYSTEM_TABLE;

struct EFI_SMM_BASE_PROTOCOL;

// Loads the image named by FilePath (or held in SourceBuffer) into SMRAM and
// runs its entry point there.
typedef EFI_STATUS(EFIAPI *EFI_SMM_REGISTER_HANDLER)(EFI_SMM_BASE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                     VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle,
                                                     BOOLEAN LegacyIA32Binary);
typedef EFI_STATUS(EFIAPI *EFI_SMM_INSIDE_OUT)(EFI_SMM_BASE_PROTOCOL *This, BOOLEAN *InSmm);
typedef EFI_STATUS(EFIAPI *EFI_SMM_GET_SMST_LOCATION)(EFI_SMM_BASE_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE **Smst);

struct EFI_SMM_BASE_PROTOCOL {
  EFI_SMM_REGISTER_HANDLER Register;
  VOID *UnRegister;
  VOID *Communicate;
  VOID *RegisterCallback;
  EFI_SMM_INSIDE_OUT InSmm;
  VOID *SmmAllocatePool;
  VOID *SmmFreePool;
  EFI_SMM_GET_SMST_LOCATION GetSmstLocation;
};
static_assert(offsetof(EFI_SMM_BASE_PROTOCOL, Register) == 0);
static_assert(offsetof(EFI_SMM_BASE_PROTOCOL, InSmm) == 32);
static_assert(offsetof(EFI_SMM_BASE_PROTOCOL, GetSmstLocation) == 56);
static_assert(sizeof(EFI_SMM_BASE_PROTOCOL) == 64);
