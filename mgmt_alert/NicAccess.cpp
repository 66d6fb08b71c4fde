// Register-level access to the on-board network controller: configuration
// mechanism 1, its indirect registers, the hardware lock it shares with its
// own firmware, and NVRAM dword commands. Every access is a whole dword.
#include "NicAccess.h"
#include "NicRegisters.h"
#include "lib/HwAccess.h"

using namespace nic;

// Set by NicLocate, which the ASF disable calls afresh on every run.
static UINT8 mNicBus;
static UINT32 mNicWindowBase;

static UINT32 PciConfigAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  return kPciConfigEnable | (UINT32)Bus << 16 | (UINT32)Device << 11 | (UINT32)Function << 8 |
         (UINT32)(Register & 0xFC);
}

static UINT32 PciRead32(UINT32 Address) {
  IoWrite32(kPciConfigAddressPort, Address);
  return IoRead32(kPciConfigDataPort);
}

static VOID PciWrite32(UINT32 Address, UINT32 Value) {
  IoWrite32(kPciConfigAddressPort, Address);
  IoWrite32(kPciConfigDataPort, Value);
}

UINT32 NicPciRead32(UINT8 Register) { return PciRead32(PciConfigAddress(mNicBus, 0, 0, Register)); }

VOID NicPciWrite32(UINT8 Register, UINT32 Value) { PciWrite32(PciConfigAddress(mNicBus, 0, 0, Register), Value); }

static UINT32 NicIndirectRead(UINT32 Register) {
  NicPciWrite32(kCfgIndirectAddress, Register);
  return NicPciRead32(kCfgIndirectData);
}

static VOID NicIndirectWrite(UINT32 Register, UINT32 Value) {
  NicPciWrite32(kCfgIndirectAddress, Register);
  NicPciWrite32(kCfgIndirectData, Value);
}

// Read-modify-write; the register number is written again before the write.
static VOID NicIndirectSetBits(UINT32 Register, UINT32 Bits) {
  UINT32 Value = NicIndirectRead(Register);
  NicIndirectWrite(Register, Value | Bits);
}

UINTN NicAcquireLock(UINT32 RequestOffset, UINT8 Bit) {
  UINT32 Request = 1U << Bit;
  MmioWrite32(mNicWindowBase + RequestOffset, Request);
  for (UINT32 Poll = 0; Poll < kLockPollLimit; Poll++) {
    if (MmioRead32(mNicWindowBase + RequestOffset + kWinLockGrantDistance) == Request) return 0;
  }
  return 1;
}

VOID NicReleaseLock(VOID) { MmioWrite32(mNicWindowBase + kWinLockGrant, kLockRelease); }

// The controller accepts NVRAM commands only with these three enables set;
// they are set before every command, as the controller's firmware may clear them.
static VOID NicNvramEnable(VOID) {
  UINT32 Misc = NicPciRead32(kCfgMiscControl);
  NicPciWrite32(kCfgMiscControl, Misc | kMiscControlIndirectEnable);
  NicIndirectSetBits(kRegModeControl, kModeControlNvramEnable);
  NicIndirectSetBits(kRegNvramAccessEnable, kNvramAccessEnableBit);
}

// Bounded busy poll: EFI_TIMEOUT when the command has not completed within
// the limit.
static EFI_STATUS NicNvramWaitCommand(UINT32 Done) {
  for (UINT32 Poll = 0; Poll < kCommandPollLimit; Poll++) {
    if ((NicIndirectRead(kRegNvramCommand) & kNvramCommandMask) == Done) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

EFI_STATUS NicNvramReadDword(UINT32 Address, UINT32 *Value) {
  NicNvramEnable();
  NicIndirectWrite(kRegNvramAccess, kNvramAccessRead);
  NicIndirectWrite(kRegNvramAddress, Address);
  NicIndirectWrite(kRegNvramCommand, kNvramCommandRead);
  EFI_STATUS Status = NicNvramWaitCommand(kNvramCommandReadDone);
  *Value = NicIndirectRead(kRegNvramReadData);
  NicIndirectWrite(kRegNvramAccess, kNvramAccessDone);
  return Status;
}

EFI_STATUS NicNvramWriteDword(UINT32 Address, UINT32 Value) {
  NicNvramEnable();
  NicIndirectWrite(kRegNvramAccess, kNvramAccessWrite);
  NicIndirectWrite(kRegNvramAddress, Address);
  NicIndirectWrite(kRegNvramWriteData, Value);
  NicIndirectWrite(kRegNvramCommand, kNvramCommandWrite);
  EFI_STATUS Status = NicNvramWaitCommand(kNvramCommandWriteDone);
  NicIndirectWrite(kRegNvramAccess, kNvramAccessDone);
  return Status;
}

UINT32 NicLocate(VOID) {
  UINT32 BusNumbers = PciRead32(PciConfigAddress(kBridgeBus, kBridgeDevice, kBridgeFunction, kBridgeBusNumbers));
  mNicBus = (UINT8)(BusNumbers >> 8);
  UINT32 Bar = NicPciRead32(kCfgWindowBar);
  mNicWindowBase = Bar & ~kBarAttributeMask;
  return Bar;
}

UINT32 NicWindowRead32(UINT32 Offset) { return MmioRead32(mNicWindowBase + Offset); }

VOID NicWindowWrite32(UINT32 Offset, UINT32 Value) { MmioWrite32(mNicWindowBase + Offset, Value); }
