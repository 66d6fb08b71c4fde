// EFI_FIRMWARE_VOLUME_PROTOCOL (Framework firmware-volume specification): read
// access to the files of a firmware volume and to the sections inside them.
#pragma once

#include "efi/EfiBase.h"

// Describes the function table through which a driver fetches firmware files or single sections,
// such as a PE32 image or raw data, by file GUID. ReadSection goes straight to one section of a
// named file, ReadFile returns a file as a whole, and GetNextFile finds names that are not known
// beforehand. Callers reach the members by fixed offset, so the assertions at the end guard the
// 64-bit layout.
inline constexpr EFI_GUID gEfiFirmwareVolumeProtocolGuid = {
    0x389F751F, 0x1838, 0x4388, {0x83, 0x90, 0xCD, 0x81, 0x54, 0xBD, 0x27, 0xF8}};

typedef UINT64 FRAMEWORK_EFI_FV_ATTRIBUTES;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT8 EFI_SECTION_TYPE;

// Section types
#define EFI_SECTION_PE32 0x10
#define EFI_SECTION_RAW 0x19

struct EFI_FIRMWARE_VOLUME_PROTOCOL;

typedef EFI_STATUS(EFIAPI *FRAMEWORK_EFI_FV_GET_ATTRIBUTES)(EFI_FIRMWARE_VOLUME_PROTOCOL *This,
                                                            FRAMEWORK_EFI_FV_ATTRIBUTES *Attributes);
typedef EFI_STATUS(EFIAPI *FRAMEWORK_EFI_FV_SET_ATTRIBUTES)(EFI_FIRMWARE_VOLUME_PROTOCOL *This,
                                                            FRAMEWORK_EFI_FV_ATTRIBUTES *Attributes);
// Buffer is doubly indirect so that the volume can hand back memory it allocated; when *Buffer is
// already set, *BufferSize must give its capacity on entry.
typedef EFI_STATUS(EFIAPI *FRAMEWORK_EFI_FV_READ_FILE)(EFI_FIRMWARE_VOLUME_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                                       VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                                       EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                                       UINT32 *AuthenticationStatus);
// ReadSection: with *Buffer null the volume allocates the buffer from pool
// (the caller owns it) and returns its size in *BufferSize.
typedef EFI_STATUS(EFIAPI *FRAMEWORK_EFI_FV_READ_SECTION)(EFI_FIRMWARE_VOLUME_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                                          EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                          VOID **Buffer, UINTN *BufferSize,
                                                          UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *FRAMEWORK_EFI_FV_WRITE_FILE)(EFI_FIRMWARE_VOLUME_PROTOCOL *This, UINT32 NumberOfFiles,
                                                        UINT32 WritePolicy, VOID *FileData);
// Key carries the scan position between calls: the caller provides KeySize bytes, zeroes them to
// start, and passes them back untouched to get the next file.
typedef EFI_STATUS(EFIAPI *FRAMEWORK_EFI_FV_GET_NEXT_FILE)(EFI_FIRMWARE_VOLUME_PROTOCOL *This, VOID *Key,
                                                           EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                                           EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);

struct EFI_FIRMWARE_VOLUME_PROTOCOL {
  FRAMEWORK_EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  FRAMEWORK_EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  FRAMEWORK_EFI_FV_READ_FILE ReadFile;
  // SectionInstance counts from 0 among the sections of the requested type, so 0 picks the first
  // match.
  FRAMEWORK_EFI_FV_READ_SECTION ReadSection;
  FRAMEWORK_EFI_FV_WRITE_FILE WriteFile;
  FRAMEWORK_EFI_FV_GET_NEXT_FILE GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_PROTOCOL, ReadSection) == 24);
// Six 8-byte function pointers come first, 6 * 8 = 48; reordering or inserting one would make
// callers jump to the wrong service.
static_assert(offsetof(EFI_FIRMWARE_VOLUME_PROTOCOL, KeySize) == 48);
// KeySize ends at 52, and four padding bytes bring the handle to 56.
static_assert(offsetof(EFI_FIRMWARE_VOLUME_PROTOCOL, ParentHandle) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME_PROTOCOL) == 64);
