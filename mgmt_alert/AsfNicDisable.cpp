// Network-controller ASF disable at ReadyToBoot: when ASF is switched off in
// setup, the controller's own ASF firmware must be off too. Its enable bit
// lives in the controller's NVRAM, guarded by a CRC-32 and by a hardware lock
// shared with the controller's firmware. The register-level access is in
// NicAccess.cpp.
#include "AsfExtensions.h"
#include "NicAccess.h"
#include "NicCrc32.h"
#include "hw/NicRegisters.h"

using namespace nic;

static UINT32 ByteSwap32(UINT32 Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00U) | ((Value & 0xFF00U) << 8) | (Value << 24);
}

// A controller that is absent or whose window is not programmed would put the
// window at physical address 0 (or nowhere): writing the lock request there
// would hit ordinary memory, so nothing is done.
static BOOLEAN NicWindowUsable(UINT32 Bar) {
  if (Bar == 0xFFFFFFFFU) return FALSE;
  if ((Bar & BAR_IO_SPACE) != 0) return FALSE;
  return BAR_ATTRIBUTES::Set(Bar, 0) != 0;
}

VOID EFIAPI AsfNicDisableNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;

  if (!NicWindowUsable(NicLocate())) return;

  if (NicAcquireLock(WIN_LOCK_REQUEST, LOCK_BIT) != 0) return;

  // A command that never completed leaves the data register holding another
  // dword: a CRC over such an image would corrupt the NVRAM, so from the
  // first one on nothing more is read and nothing is written.
  UINT32 Image[NVRAM_IMAGE_DWORDS];
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < NVRAM_IMAGE_DWORDS && !EFI_ERROR(Status); Index++) {
    Status = NicNvramReadDword(NVRAM_IMAGE_START + 4 * (UINT32)Index, &Image[Index]);
  }

  constexpr UINTN AsfConfig = (NVRAM_ASF_CONFIG - NVRAM_IMAGE_START) / 4;
  constexpr UINTN CrcDword = (NVRAM_CRC - NVRAM_IMAGE_START) / 4;
  if (EFI_ERROR(Status) || (Image[AsfConfig] & NVRAM_ASF_ENABLE::Mask) == 0) {
    NicReleaseLock();
    return;
  }

  Status = NicNvramWriteDword(NVRAM_ASF_CONFIG, Image[AsfConfig] & ~NVRAM_ASF_ENABLE::Mask);
  // The CRC covers what the NVRAM holds now, so it is computed over the read-back.
  if (!EFI_ERROR(Status)) Status = NicNvramReadDword(NVRAM_ASF_CONFIG, &Image[AsfConfig]);
  if (EFI_ERROR(Status)) {
    NicReleaseLock();
    return;
  }

  UINT32 Crc = ~NicNvramCrc32((CONST UINT8 *)Image, NVRAM_CRC_COVERED_BYTES, 0xFFFFFFFFU);
  NicNvramWriteDword(NVRAM_CRC, ByteSwap32(Crc));
  NicNvramReadDword(NVRAM_CRC, &Image[CrcDword]);

  UINT32 Control = NicWindowRead32(WIN_CONTROL);
  NicWindowWrite32(WIN_CONTROL, Control | WIN_CONTROL_ASF_RELOAD::Mask);
  NicReleaseLock();
}
