// Register map of the on-board network controller, as its data sheet names the
// registers and bit ranges: the one map MgmtAlert's ASF disable drives and
// the emulator's NicController model decodes. Constants of this platform: the
// controller sits at device 0, function 0 on the secondary bus of the
// PCI-to-PCI bridge at 0/0x1C/6.
#pragma once

#include "efi/EfiBase.h"
#include "hw/RegisterField.h"

namespace nic {

// Bridge in front of the controller
inline constexpr UINT8 BRIDGE_BUS = 0x00;
inline constexpr UINT8 BRIDGE_DEVICE = 0x1C;
inline constexpr UINT8 BRIDGE_FUNCTION = 0x06;
inline constexpr UINT8 BRIDGE_BUS_NUMBERS = 0x18;
using BRIDGE_PRIMARY_BUS = REGISTER_FIELD<UINT32, 7, 0>;
using BRIDGE_SECONDARY_BUS = REGISTER_FIELD<UINT32, 15, 8>;
using BRIDGE_SUBORDINATE_BUS = REGISTER_FIELD<UINT32, 23, 16>;

// Controller configuration registers
inline constexpr UINT8 CFG_WINDOW_BAR = 0x18;  // 32-bit memory base above the attribute bits
using BAR_ATTRIBUTES = REGISTER_FIELD<UINT32, 3, 0>;
inline constexpr UINT32 BAR_IO_SPACE = 0x00000001U;
inline constexpr UINT8 CFG_MISC_CONTROL = 0x68;
using MISC_CONTROL_INDIRECT_ENABLE = REGISTER_FIELD<UINT32, 7, 7>;
inline constexpr UINT8 CFG_INDIRECT_ADDRESS = 0x78;
inline constexpr UINT8 CFG_INDIRECT_DATA = 0x80;

// Indirect registers: CFG_INDIRECT_ADDRESS selects one, CFG_INDIRECT_DATA reads or writes it
inline constexpr UINT32 REG_MODE_CONTROL = 0x6800;
using MODE_CONTROL_NVRAM_ENABLE = REGISTER_FIELD<UINT32, 21, 21>;
inline constexpr UINT32 REG_NVRAM_ACCESS_ENABLE = 0x7020;
using NVRAM_ACCESS_ENABLE_BIT = REGISTER_FIELD<UINT32, 1, 1>;
inline constexpr UINT32 REG_NVRAM_ACCESS = 0x7024;
inline constexpr UINT32 NVRAM_ACCESS_READ = 0x00000001U;
inline constexpr UINT32 NVRAM_ACCESS_WRITE = 0x00000003U;
inline constexpr UINT32 NVRAM_ACCESS_DONE = 0x00000000U;  // idle
inline constexpr UINT32 REG_NVRAM_ADDRESS = 0x700C;
inline constexpr UINT32 REG_NVRAM_WRITE_DATA = 0x7008;
inline constexpr UINT32 REG_NVRAM_COMMAND = 0x7000;
using NVRAM_COMMAND_START = REGISTER_FIELD<UINT32, 4, 4>;      // starts a command; reads back set while it runs
using NVRAM_COMMAND_WRITE_BIT = REGISTER_FIELD<UINT32, 5, 5>;  // set: a write, clear: a read
using NVRAM_COMMAND_STATE = REGISTER_FIELD<UINT32, 23, 0>;     // the command and its busy bit
inline constexpr UINT32 NVRAM_COMMAND_READ = 0x198;
inline constexpr UINT32 NVRAM_COMMAND_WRITE = NVRAM_COMMAND_READ | NVRAM_COMMAND_WRITE_BIT::Mask;     // 0x1B8
inline constexpr UINT32 NVRAM_COMMAND_READ_DONE = NVRAM_COMMAND_READ & ~NVRAM_COMMAND_START::Mask;    // 0x188
inline constexpr UINT32 NVRAM_COMMAND_WRITE_DONE = NVRAM_COMMAND_WRITE & ~NVRAM_COMMAND_START::Mask;  // 0x1A8
inline constexpr UINT32 REG_NVRAM_READ_DATA = 0x7010;

// Register window (BAR0)
inline constexpr UINT32 WIN_SIZE = 0x10000;
inline constexpr UINT32 WIN_CONTROL = 0x00;
using WIN_CONTROL_ASF_RELOAD = REGISTER_FIELD<UINT32, 0, 0>;  // set after the NVRAM update
inline constexpr UINT32 WIN_LOCK_REQUEST = 0x44;
inline constexpr UINT32 WIN_LOCK_GRANT_DISTANCE = 0x20;  // grant register = request + 0x20
inline constexpr UINT32 WIN_LOCK_GRANT = 0x64;
inline constexpr UINT8 LOCK_BIT = 15;  // of the request and grant registers
using LOCK = REGISTER_FIELD<UINT32, LOCK_BIT, LOCK_BIT>;
inline constexpr UINT32 LOCK_RELEASE = LOCK::Mask;  // written to the grant register

// NVRAM layout
inline constexpr UINT32 NVRAM_SIZE = 0x200;  // bytes
inline constexpr UINT32 NVRAM_IMAGE_START = 0x74;
inline constexpr UINTN NVRAM_IMAGE_DWORDS = 35;        // 0x74 .. 0xFC
inline constexpr UINTN NVRAM_CRC_COVERED_BYTES = 136;  // 0x74 .. 0xFB
inline constexpr UINT32 NVRAM_ASF_CONFIG = 0xC4;
using NVRAM_ASF_ENABLE = REGISTER_FIELD<UINT32, 7, 7>;
inline constexpr UINT32 NVRAM_CRC = 0xFC;
static_assert(NVRAM_IMAGE_START + 4 * (NVRAM_IMAGE_DWORDS - 1) == NVRAM_CRC, "CRC dword closes the image");
static_assert(NVRAM_CRC_COVERED_BYTES == NVRAM_CRC - NVRAM_IMAGE_START, "CRC covers everything before it");

// The driver's poll limits (busy reads, no delay)
inline constexpr UINT32 LOCK_POLL_LIMIT = 20000;
inline constexpr UINT32 COMMAND_POLL_LIMIT = 100000;

}  // namespace nic
