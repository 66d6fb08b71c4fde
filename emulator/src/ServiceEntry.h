// What every EFIAPI thunk of the boot- and runtime-services tables does first:
// find the platform, attribute the call to the image whose code made it (its
// return address), and reach the platform's implementation.
#pragma once

#include <string>

#include "PlatformImpl.h"
#include "emu/UnsupportedMember.h"

namespace emu {

struct ServiceEntry {
  explicit ServiceEntry(const void *returnAddress)
      : p(Platform::current()), scope(p, returnAddress), impl(PlatformAccess::impl(p)) {}
  Platform &p;
  Platform::CallerScope scope;
  PlatformImpl &impl;
};
#define ENTER ::emu::ServiceEntry e(__builtin_return_address(0))

// A service the platform does not provide: traced, EFI_UNSUPPORTED.
inline EFI_STATUS unsupportedService(PlatformImpl &impl, const char *service) {
  return traceUnsupported(impl.self, service);
}

}  // namespace emu
