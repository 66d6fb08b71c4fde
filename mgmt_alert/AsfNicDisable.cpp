// Network-controller ASF disable at ReadyToBoot: when ASF is switched off in
// setup, the controller's own ASF firmware must be off too. Its enable bit
// lives in the controller's NVRAM, guarded by a CRC-32 and by a hardware lock
// shared with the controller's firmware.
#include "AsfExtensions.h"
#include "AsfNicDisable.h"
#include "NicCrc32.h"
#include "NicRegisters.h"
#include "lib/HwAccess.h"

using namespace nic;

// Located afresh by every run of the notification.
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

static VOID NicReleaseLock(VOID) { MmioWrite32(mNicWindowBase + kWinLockGrant, kLockRelease); }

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

static UINT32 ByteSwap32(UINT32 Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00U) | ((Value & 0xFF00U) << 8) | (Value << 24);
}

// A controller that is absent or whose window is not programmed would put the
// window at physical address 0 (or nowhere): writing the lock request there
// would hit ordinary memory, so nothing is done.
static BOOLEAN NicWindowUsable(UINT32 Bar) {
  if (Bar == 0xFFFFFFFFU) return FALSE;
  if ((Bar & kBarIoSpace) != 0) return FALSE;
  return (Bar & ~kBarAttributeMask) != 0;
}

VOID EFIAPI AsfNicDisableNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;

  UINT32 BusNumbers = PciRead32(PciConfigAddress(kBridgeBus, kBridgeDevice, kBridgeFunction, kBridgeBusNumbers));
  mNicBus = (UINT8)(BusNumbers >> 8);
  UINT32 Bar = NicPciRead32(kCfgWindowBar);
  mNicWindowBase = Bar & ~kBarAttributeMask;
  if (!NicWindowUsable(Bar)) return;

  if (NicAcquireLock(kWinLockRequest, kLockBit) != 0) return;

  // A command that never completed leaves the data register holding another
  // dword: a CRC over such an image would corrupt the NVRAM, so from the
  // first one on nothing more is read and nothing is written.
  UINT32 Image[kNvramImageDwords];
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < kNvramImageDwords && !EFI_ERROR(Status); Index++) {
    Status = NicNvramReadDword(kNvramImageStart + 4 * (UINT32)Index, &Image[Index]);
  }

  constexpr UINTN AsfConfig = (kNvramAsfConfig - kNvramImageStart) / 4;
  constexpr UINTN CrcDword = (kNvramCrc - kNvramImageStart) / 4;
  if (EFI_ERROR(Status) || (Image[AsfConfig] & kNvramAsfEnable) == 0) {
    NicReleaseLock();
    return;
  }

  Status = NicNvramWriteDword(kNvramAsfConfig, Image[AsfConfig] & ~kNvramAsfEnable);
  // The CRC covers what the NVRAM holds now, so it is computed over the read-back.
  if (!EFI_ERROR(Status)) Status = NicNvramReadDword(kNvramAsfConfig, &Image[AsfConfig]);
  if (EFI_ERROR(Status)) {
    NicReleaseLock();
    return;
  }

  UINT32 Crc = ~NicNvramCrc32((CONST UINT8 *)Image, kNvramCrcCoveredBytes, 0xFFFFFFFFU);
  NicNvramWriteDword(kNvramCrc, ByteSwap32(Crc));
  NicNvramReadDword(kNvramCrc, &Image[CrcDword]);

  UINT32 Control = MmioRead32(mNicWindowBase + kWinControl);
  MmioWrite32(mNicWindowBase + kWinControl, Control | kWinControlAsfReload);
  NicReleaseLock();
}
