// Register-level access to the on-board network controller: configuration
// mechanism 1, its indirect registers, the hardware lock it shares with its
// own firmware, and NVRAM dword commands. Every access is a whole dword.
#include "NicAccess.h"
#include "hw/NicRegisters.h"
#include "hw/PciMechanism1.h"
#include "lib/HwAccess.h"

using namespace nic;

// Set by NicLocate, which the ASF disable calls afresh on every run.
static UINT8 mNicBus;
static UINT32 mNicWindowBase;

static UINT32 PciRead32(UINT32 Address) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, Address);
  return IoRead32(PCI_CONFIG_DATA_PORT);
}

static VOID PciWrite32(UINT32 Address, UINT32 Value) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, Address);
  IoWrite32(PCI_CONFIG_DATA_PORT, Value);
}

UINT32 NicPciRead32(UINT8 Register) { return PciRead32(PciConfigAddress(mNicBus, 0, 0, Register)); }

VOID NicPciWrite32(UINT8 Register, UINT32 Value) { PciWrite32(PciConfigAddress(mNicBus, 0, 0, Register), Value); }

static UINT32 NicIndirectRead(UINT32 Register) {
  NicPciWrite32(CFG_INDIRECT_ADDRESS, Register);
  return NicPciRead32(CFG_INDIRECT_DATA);
}

static VOID NicIndirectWrite(UINT32 Register, UINT32 Value) {
  NicPciWrite32(CFG_INDIRECT_ADDRESS, Register);
  NicPciWrite32(CFG_INDIRECT_DATA, Value);
}

// Read-modify-write; the register number is written again before the write.
static VOID NicIndirectSetBits(UINT32 Register, UINT32 Bits) {
  UINT32 Value = NicIndirectRead(Register);
  NicIndirectWrite(Register, Value | Bits);
}

UINTN NicAcquireLock(UINT32 RequestOffset, UINT8 Bit) {
  UINT32 Request = 1U << Bit;
  MmioWrite32(mNicWindowBase + RequestOffset, Request);
  for (UINT32 Poll = 0; Poll < LOCK_POLL_LIMIT; Poll++) {
    if (MmioRead32(mNicWindowBase + RequestOffset + WIN_LOCK_GRANT_DISTANCE) == Request) return 0;
  }
  return 1;
}

VOID NicReleaseLock(VOID) { MmioWrite32(mNicWindowBase + WIN_LOCK_GRANT, LOCK_RELEASE); }

// The controller accepts NVRAM commands only with these three enables set;
// they are set before every command, as the controller's firmware may clear them.
static VOID NicNvramEnable(VOID) {
  UINT32 Misc = NicPciRead32(CFG_MISC_CONTROL);
  NicPciWrite32(CFG_MISC_CONTROL, Misc | MISC_CONTROL_INDIRECT_ENABLE::Mask);
  NicIndirectSetBits(REG_MODE_CONTROL, MODE_CONTROL_NVRAM_ENABLE::Mask);
  NicIndirectSetBits(REG_NVRAM_ACCESS_ENABLE, NVRAM_ACCESS_ENABLE_BIT::Mask);
}

// Bounded busy poll: EFI_TIMEOUT when the command has not completed within
// the limit.
static EFI_STATUS NicNvramWaitCommand(UINT32 Done) {
  for (UINT32 Poll = 0; Poll < COMMAND_POLL_LIMIT; Poll++) {
    if (NVRAM_COMMAND_STATE::Get(NicIndirectRead(REG_NVRAM_COMMAND)) == Done) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

EFI_STATUS NicNvramReadDword(UINT32 Address, UINT32 *Value) {
  NicNvramEnable();
  NicIndirectWrite(REG_NVRAM_ACCESS, NVRAM_ACCESS_READ);
  NicIndirectWrite(REG_NVRAM_ADDRESS, Address);
  NicIndirectWrite(REG_NVRAM_COMMAND, NVRAM_COMMAND_READ);
  EFI_STATUS Status = NicNvramWaitCommand(NVRAM_COMMAND_READ_DONE);
  *Value = NicIndirectRead(REG_NVRAM_READ_DATA);
  NicIndirectWrite(REG_NVRAM_ACCESS, NVRAM_ACCESS_DONE);
  return Status;
}

EFI_STATUS NicNvramWriteDword(UINT32 Address, UINT32 Value) {
  NicNvramEnable();
  NicIndirectWrite(REG_NVRAM_ACCESS, NVRAM_ACCESS_WRITE);
  NicIndirectWrite(REG_NVRAM_ADDRESS, Address);
  NicIndirectWrite(REG_NVRAM_WRITE_DATA, Value);
  NicIndirectWrite(REG_NVRAM_COMMAND, NVRAM_COMMAND_WRITE);
  EFI_STATUS Status = NicNvramWaitCommand(NVRAM_COMMAND_WRITE_DONE);
  NicIndirectWrite(REG_NVRAM_ACCESS, NVRAM_ACCESS_DONE);
  return Status;
}

UINT32 NicLocate(VOID) {
  UINT32 BusNumbers = PciRead32(PciConfigAddress(BRIDGE_BUS, BRIDGE_DEVICE, BRIDGE_FUNCTION, BRIDGE_BUS_NUMBERS));
  mNicBus = (UINT8)BRIDGE_SECONDARY_BUS::Get(BusNumbers);
  UINT32 Bar = NicPciRead32(CFG_WINDOW_BAR);
  mNicWindowBase = BAR_ATTRIBUTES::Set(Bar, 0);
  return Bar;
}

UINT32 NicWindowRead32(UINT32 Offset) { return MmioRead32(mNicWindowBase + Offset); }

VOID NicWindowWrite32(UINT32 Offset, UINT32 Value) { MmioWrite32(mNicWindowBase + Offset, Value); }
