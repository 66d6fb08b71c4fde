// OEM_DATA_STORE_PROTOCOL: the platform's store of numbered board data items,
// grouped in namespaces (one GUID each).
#pragma once

#include "efi/EfiBase.h"

inline constexpr EFI_GUID gOemDataStoreProtocolGuid = {
    0x71DB7B7E, 0x4165, 0x48FA, {0xAC, 0x9D, 0xF9, 0xAF, 0x4C, 0xEF, 0xC5, 0x34}};

// Namespace of the card-reader items and their numbers.
inline constexpr EFI_GUID gOemCardReaderNamespaceGuid = {
    0x417ACEE0, 0x6FA9, 0x4A82, {0x99, 0xD7, 0xF9, 0xB1, 0xDD, 0x27, 0x1E, 0x48}};
#define OEM_ITEM_CARD_READER_ENABLE 1553  // one byte: 0 disabled; bit 2 programs the 1394 EUI-64
#define OEM_ITEM_SYSTEM_TAG 9752          // single-byte characters, seven used

struct OEM_DATA_STORE_PROTOCOL;

// Reads item Id of Namespace into Buffer. *Size holds the buffer size in bytes
// and receives the item's size. EFI_NOT_FOUND: no such item;
// EFI_BUFFER_TOO_SMALL: *Size is too small (it then holds the size needed).
typedef EFI_STATUS(EFIAPI *OEM_DATA_STORE_READ_ITEM)(OEM_DATA_STORE_PROTOCOL *This, UINT32 Id,
                                                     CONST EFI_GUID *Namespace, UINTN *Size, VOID *Buffer);

struct OEM_DATA_STORE_PROTOCOL {
  OEM_DATA_STORE_READ_ITEM ReadItem;
};
static_assert(offsetof(OEM_DATA_STORE_PROTOCOL, ReadItem) == 0);
static_assert(sizeof(OEM_DATA_STORE_PROTOCOL) == 8);
