// STATUS_CODE_LISTENER_PROTOCOL: a component that wants to see the platform's
// status-code reports installs this interface; the platform's status-code
// reporting calls Listener of every installed instance with each report.
#pragma once

#include "efi/EfiSystemTable.h"

inline constexpr EFI_GUID gStatusCodeListenerProtocolGuid = {
    0x8E3F49C7, 0xB908, 0x42E1, {0xAB, 0x08, 0x46, 0x50, 0x86, 0x83, 0xB2, 0x46}};

// Status-code type and value (PI specification, volume 3).
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

#define EFI_STATUS_CODE_TYPE_MASK 0x000000FFU
#define EFI_STATUS_CODE_SEVERITY_MASK 0xFF000000U
#define EFI_PROGRESS_CODE 0x00000001U
#define EFI_ERROR_CODE 0x00000002U
#define EFI_DEBUG_CODE 0x00000003U

#define EFI_ERROR_MINOR 0x40000000U
#define EFI_ERROR_MAJOR 0x80000000U
#define EFI_ERROR_UNRECOVERED 0x90000000U

// Header of the extended data that may come with a report.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

// Context is the listener's own interface pointer.
typedef EFI_STATUS(EFIAPI *STATUS_CODE_LISTENER)(VOID *Context, EFI_STATUS_CODE_TYPE CodeType,
                                                 EFI_STATUS_CODE_VALUE CodeValue, UINT32 Instance,
                                                 CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);

struct STATUS_CODE_LISTENER_PROTOCOL {
  STATUS_CODE_LISTENER Listener;
};
static_assert(sizeof(STATUS_CODE_LISTENER_PROTOCOL) == 8);
