// What every EFIAPI thunk of the boot- and runtime-services tables does first:
// find the platform, attribute the call to the image whose code made it (its
// return address), and reach the platform's implementation.
#pragma once

#include <string>

#include "PlatformImpl.h"
#include "emu/UnsupportedMember.h"

namespace emu {

std::string tplName(EFI_TPL t);  // "TPL_NOTIFY", or "TPL n" (Events.cpp)

struct ServiceEntry {
  explicit ServiceEntry(const void *returnAddress)
      : p(Platform::current()), scope(p, returnAddress), impl(PlatformAccess::impl(p)) {}
  Platform &p;
  Platform::CallerScope scope;
  PlatformImpl &impl;
};
#define ENTER ::emu::ServiceEntry e(__builtin_return_address(0))

// The UEFI TPL restrictions: each service may be called up to a highest TPL
// (memory, event and protocol services up to TPL_NOTIFY; image, controller,
// variable and time services up to TPL_CALLBACK; waiting and leaving boot
// services only at TPL_APPLICATION). See Platform::tplAtMost.
inline void tplAtMost(PlatformImpl &impl, EFI_TPL highest, const char *service) {
  if (impl.tpl > highest) impl.self.tplAtMost(highest, service);
}
#define ENTER_AT_MOST(tpl, service) \
  ENTER;                            \
  ::emu::tplAtMost(e.impl, tpl, service)

// A service the platform does not provide: traced, EFI_UNSUPPORTED.
inline EFI_STATUS unsupportedService(PlatformImpl &impl, const char *service) {
  return traceUnsupported(impl.self, service);
}

}  // namespace emu
