// Host backend of the hardware-access primitives: every access goes to the
// emulated platform through the hooks its image loader placed in this image.
// An image started without a platform (hooks absent) reads all ones and drops
// writes, as an unclaimed bus cycle would.
#include "lib/HostHooks.h"
#include "lib/HwAccess.h"

extern "C" {
__attribute__((visibility("default"))) EMU_HOST_HOOKS *gEmuHostHooks = nullptr;
}

// The hooks are called through the table the platform filled, whose members
// have exactly the types declared in lib/HostHooks.h. The sanitizer's check of
// a call's function type compares the type's name by string when caller and
// callee are in different shared objects, at every port and window access; it
// can find nothing here, so these calls are left out of it. They are left out
// of the fuzzer's coverage too: their only edges are the hook table's presence
// and the one function each calls, which say nothing about a driver's input,
// and each access paid for them.
#define HOOK_CALLER __attribute__((no_sanitize("function", "coverage")))

HOOK_CALLER static UINT32 HostIoRead(UINT16 Port, UINT8 Width) {
  if (gEmuHostHooks == nullptr) return 0xFFFFFFFFU;
  return gEmuHostHooks->IoRead(gEmuHostHooks->Context, Port, Width);
}

HOOK_CALLER static VOID HostIoWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  if (gEmuHostHooks != nullptr) gEmuHostHooks->IoWrite(gEmuHostHooks->Context, Port, Width, Value);
}

HOOK_CALLER UINT8 IoRead8(UINT16 Port) { return (UINT8)HostIoRead(Port, 1); }
HOOK_CALLER UINT16 IoRead16(UINT16 Port) { return (UINT16)HostIoRead(Port, 2); }
HOOK_CALLER UINT32 IoRead32(UINT16 Port) { return HostIoRead(Port, 4); }
HOOK_CALLER VOID IoWrite8(UINT16 Port, UINT8 Value) { HostIoWrite(Port, 1, Value); }
HOOK_CALLER VOID IoWrite16(UINT16 Port, UINT16 Value) { HostIoWrite(Port, 2, Value); }
HOOK_CALLER VOID IoWrite32(UINT16 Port, UINT32 Value) { HostIoWrite(Port, 4, Value); }

HOOK_CALLER UINT32 MmioRead32(UINTN Address) {
  if (gEmuHostHooks == nullptr) return 0xFFFFFFFFU;
  return (UINT32)gEmuHostHooks->MmioRead(gEmuHostHooks->Context, Address, 4);
}

HOOK_CALLER VOID MmioWrite32(UINTN Address, UINT32 Value) {
  if (gEmuHostHooks != nullptr) gEmuHostHooks->MmioWrite(gEmuHostHooks->Context, Address, 4, Value);
}
