// SUBSYSTEM_ID_PROTOCOL: the board's PCI subsystem vendor ID and subsystem ID,
// each in a record the platform owns.
#pragma once

#include "efi/EfiBase.h"

inline constexpr EFI_GUID gSubsystemIdProtocolGuid = {
    0x669A9747, 0xA65E, 0x4F39, {0x8F, 0xD6, 0x95, 0x57, 0x57, 0x3B, 0xC9, 0xDA}};

// Only the 16-bit value at byte offset 8 is defined for users of this protocol.
struct SUBSYSTEM_ID_RECORD {
  UINT8 Reserved[8];
  UINT16 Value;
};
static_assert(offsetof(SUBSYSTEM_ID_RECORD, Value) == 8);

struct SUBSYSTEM_ID_PROTOCOL {
  SUBSYSTEM_ID_RECORD *SubsystemVendorId;
  SUBSYSTEM_ID_RECORD *SubsystemId;
};
static_assert(offsetof(SUBSYSTEM_ID_PROTOCOL, SubsystemId) == 8);
static_assert(sizeof(SUBSYSTEM_ID_PROTOCOL) == 16);
