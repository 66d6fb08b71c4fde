// The one answer to a service or protocol member the platform does not provide.
#include "emu/Platform.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

EFI_STATUS traceUnsupported(Platform &p, const char *service) {
  p.trace().emit("service.unsupported", std::string(service) + " -> EFI_UNSUPPORTED",
                 {{"service", service}, {"status", statusName(EFI_UNSUPPORTED)}});
  return EFI_UNSUPPORTED;
}

EFI_STATUS answerUnsupported(const char *member, const void *returnAddress) {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, returnAddress);
  return traceUnsupported(p, member);
}

}  // namespace emu
