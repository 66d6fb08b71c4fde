// Host backend of the hardware-access primitives: every access goes to the
// emulated platform through the hooks its image loader placed in this image.
// An image started without a platform (hooks absent) reads all ones and drops
// writes, as an unclaimed bus cycle would.
#include "lib/HostHooks.h"
#include "lib/HwAccess.h"

extern "C" {
__attribute__((visibility("default"))) EMU_HOST_HOOKS *gEmuHostHooks = nullptr;
}

static UINT32 HostIoRead(UINT16 Port, UINT8 Width) {
  if (gEmuHostHooks == nullptr) return 0xFFFFFFFFU;
  return gEmuHostHooks->IoRead(gEmuHostHooks->Context, Port, Width);
}

static VOID HostIoWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  if (gEmuHostHooks != nullptr) gEmuHostHooks->IoWrite(gEmuHostHooks->Context, Port, Width, Value);
}

UINT8 IoRead8(UINT16 Port) { return (UINT8)HostIoRead(Port, 1); }
UINT16 IoRead16(UINT16 Port) { return (UINT16)HostIoRead(Port, 2); }
UINT32 IoRead32(UINT16 Port) { return HostIoRead(Port, 4); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { HostIoWrite(Port, 1, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { HostIoWrite(Port, 2, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { HostIoWrite(Port, 4, Value); }

UINT32 MmioRead32(UINTN Address) {
  if (gEmuHostHooks == nullptr) return 0xFFFFFFFFU;
  return (UINT32)gEmuHostHooks->MmioRead(gEmuHostHooks->Context, Address, 4);
}

VOID MmioWrite32(UINTN Address, UINT32 Value) {
  if (gEmuHostHooks != nullptr) gEmuHostHooks->MmioWrite(gEmuHostHooks->Context, Address, 4, Value);
}
