// CARD_READER_POLICY_PROTOCOL: the board's policy for the card-reader
// controller, published by the platform as a plain data block.
#pragma once

#include "efi/EfiBase.h"

inline constexpr EFI_GUID gCardReaderPolicyProtocolGuid = {
    0x42754DF7, 0xC648, 0x467D, {0x91, 0x95, 0x16, 0xDB, 0xE5, 0x7C, 0x21, 0x6A}};

// Flags bit 0: copied into bit 0 of the controller's vendor register 0xDC.
#define CARD_READER_POLICY_FLAG_DC_BIT0 0x0001
// DeviceBitSelect value that makes the disabled path hide the controller.
#define CARD_READER_POLICY_HIDE_DEVICE 0xFF

struct CARD_READER_POLICY_PROTOCOL {
  UINT16 Flags;
  UINT8 DeviceBitSelect;
  UINT8 Reserved;
};
static_assert(offsetof(CARD_READER_POLICY_PROTOCOL, Flags) == 0);
static_assert(offsetof(CARD_READER_POLICY_PROTOCOL, DeviceBitSelect) == 2);
static_assert(sizeof(CARD_READER_POLICY_PROTOCOL) == 4);
