// Register map of the on-board network controller as the ASF disable uses it.
// Constants of this platform: the controller sits at device 0, function 0 on
// the secondary bus of the PCI-to-PCI bridge at 0/0x1C/6.
#pragma once

#include "efi/EfiBase.h"

namespace nic {

// PCI configuration mechanism 1
inline constexpr UINT16 kPciConfigAddressPort = 0xCF8;
inline constexpr UINT16 kPciConfigDataPort = 0xCFC;
inline constexpr UINT32 kPciConfigEnable = 0x80000000U;

// Bridge in front of the controller
inline constexpr UINT8 kBridgeBus = 0x00;
inline constexpr UINT8 kBridgeDevice = 0x1C;
inline constexpr UINT8 kBridgeFunction = 0x06;
inline constexpr UINT8 kBridgeBusNumbers = 0x18;  // bits 15:8 secondary bus

// Controller configuration registers
inline constexpr UINT8 kCfgWindowBar = 0x18;      // 32-bit memory base, bits 3:0 attributes
inline constexpr UINT32 kBarAttributeMask = 0x0000000FU;
inline constexpr UINT32 kBarIoSpace = 0x00000001U;
inline constexpr UINT8 kCfgMiscControl = 0x68;
inline constexpr UINT32 kMiscControlIndirectEnable = 0x00000080U;  // bit 7
inline constexpr UINT8 kCfgIndirectAddress = 0x78;
inline constexpr UINT8 kCfgIndirectData = 0x80;

// Indirect registers
inline constexpr UINT32 kRegModeControl = 0x6800;
inline constexpr UINT32 kModeControlNvramEnable = 0x00200000U;  // bit 21
inline constexpr UINT32 kRegNvramAccessEnable = 0x7020;
inline constexpr UINT32 kNvramAccessEnableBit = 0x00000002U;    // bit 1
inline constexpr UINT32 kRegNvramAccess = 0x7024;
inline constexpr UINT32 kNvramAccessRead = 0x00000001U;
inline constexpr UINT32 kNvramAccessWrite = 0x00000003U;
inline constexpr UINT32 kNvramAccessDone = 0x00000000U;
inline constexpr UINT32 kRegNvramAddress = 0x700C;
inline constexpr UINT32 kRegNvramWriteData = 0x7008;
inline constexpr UINT32 kRegNvramCommand = 0x7000;
inline constexpr UINT32 kNvramCommandRead = 0x198;
inline constexpr UINT32 kNvramCommandWrite = 0x1B8;
inline constexpr UINT32 kNvramCommandReadDone = 0x188;   // bit 4 (busy) cleared
inline constexpr UINT32 kNvramCommandWriteDone = 0x1A8;
inline constexpr UINT32 kNvramCommandMask = 0x00FFFFFFU;
inline constexpr UINT32 kRegNvramReadData = 0x7010;

// Register window
inline constexpr UINT32 kWinControl = 0x00;
inline constexpr UINT32 kWinControlAsfReload = 0x00000001U;  // bit 0, set after the NVRAM update
inline constexpr UINT32 kWinLockRequest = 0x44;
inline constexpr UINT32 kWinLockGrantDistance = 0x20;  // grant register = request + 0x20
inline constexpr UINT32 kWinLockGrant = 0x64;
inline constexpr UINT8 kLockBit = 15;
inline constexpr UINT32 kLockRelease = 0x00008000U;

// NVRAM layout
inline constexpr UINT32 kNvramImageStart = 0x74;
inline constexpr UINTN kNvramImageDwords = 35;            // 0x74 .. 0xFC
inline constexpr UINTN kNvramCrcCoveredBytes = 136;       // 0x74 .. 0xFB
inline constexpr UINT32 kNvramAsfConfig = 0xC4;
inline constexpr UINT32 kNvramAsfEnable = 0x00000080U;    // bit 7
inline constexpr UINT32 kNvramCrc = 0xFC;
static_assert(kNvramImageStart + 4 * (kNvramImageDwords - 1) == kNvramCrc, "CRC dword closes the image");
static_assert(kNvramCrcCoveredBytes == kNvramCrc - kNvramImageStart, "CRC covers everything before it");

// Poll limits (busy reads, no delay)
inline constexpr UINT32 kLockPollLimit = 20000;
inline constexpr UINT32 kCommandPollLimit = 100000;

}  // namespace nic
