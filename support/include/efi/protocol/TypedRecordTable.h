// TYPED_RECORD_TABLE_PROTOCOL: the platform's array of typed records describing
// board data; a record of type TYPED_RECORD_END closes the array.
#pragma once

#include "efi/EfiBase.h"

inline constexpr EFI_GUID gTypedRecordTableProtocolGuid = {
    0x1D58E9FD, 0xBA80, 0x4A47, {0x81, 0x90, 0x08, 0xAE, 0x9B, 0xB8, 0xA0, 0xED}};

#define TYPED_RECORD_SYSTEM_TAG_SIZE 1  // Value: size of the system tag in bytes
#define TYPED_RECORD_END 5

struct TYPED_RECORD {
  UINT32 Type;
  UINT32 Reserved0;
  UINT64 Reserved1;
  UINT64 Value;
};
static_assert(offsetof(TYPED_RECORD, Value) == 16);
static_assert(sizeof(TYPED_RECORD) == 24);

struct TYPED_RECORD_TABLE_PROTOCOL {
  TYPED_RECORD *Records;
};
static_assert(sizeof(TYPED_RECORD_TABLE_PROTOCOL) == 8);
