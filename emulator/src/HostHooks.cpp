// The hooks a host image's hardware-access backend calls: port and MMIO
// accesses of driver code reach the platform's buses, attributed to the image.
#include "PlatformImpl.h"

namespace emu {

namespace {
PlatformImpl &implOf(VOID *context) { return PlatformAccess::impl(*static_cast<Platform *>(context)); }

UINT32 EFIAPI HookIoRead(VOID *Context, UINT16 Port, UINT8 Width) {
  PlatformImpl &impl = implOf(Context);
  AccessScope scope(impl, __builtin_return_address(0));
  return impl.io.read(Port, Width);
}

VOID EFIAPI HookIoWrite(VOID *Context, UINT16 Port, UINT8 Width, UINT32 Value) {
  PlatformImpl &impl = implOf(Context);
  AccessScope scope(impl, __builtin_return_address(0));
  impl.io.write(Port, Width, Value);
}

UINT64 EFIAPI HookMmioRead(VOID *Context, UINT64 Address, UINT8 Width) {
  PlatformImpl &impl = implOf(Context);
  AccessScope scope(impl, __builtin_return_address(0));
  return impl.mmio.read(Address, Width);
}

VOID EFIAPI HookMmioWrite(VOID *Context, UINT64 Address, UINT8 Width, UINT64 Value) {
  PlatformImpl &impl = implOf(Context);
  AccessScope scope(impl, __builtin_return_address(0));
  impl.mmio.write(Address, Width, Value);
}
}  // namespace

void fillHostHooks(EMU_HOST_HOOKS &hooks, Platform &p) {
  hooks = EMU_HOST_HOOKS{.Version = EMU_HOST_HOOKS_VERSION,
                         .Context = &p,
                         .IoRead = HookIoRead,
                         .IoWrite = HookIoWrite,
                         .MmioRead = HookMmioRead,
                         .MmioWrite = HookMmioWrite};
}

}  // namespace emu
