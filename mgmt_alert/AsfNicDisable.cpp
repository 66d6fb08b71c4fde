// Network-controller ASF disable at ReadyToBoot: when ASF is switched off in
// setup, the controller's own ASF firmware must be off too. Its enable bit
// lives in the controller's NVRAM, guarded by a CRC-32 and by a hardware lock
// shared with the controller's firmware. The register-level access is in
// NicAccess.cpp.
#include "AsfExtensions.h"
#include "NicAccess.h"
#include "NicCrc32.h"
#include "NicRegisters.h"

using namespace nic;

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

  if (!NicWindowUsable(NicLocate())) return;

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

  UINT32 Control = NicWindowRead32(kWinControl);
  NicWindowWrite32(kWinControl, Control | kWinControlAsfReload);
  NicReleaseLock();
}
