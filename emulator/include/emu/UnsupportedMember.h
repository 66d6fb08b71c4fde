// A protocol member a model does not provide: traced as "service.unsupported"
// {service: "<PROTOCOL>.<Member>", status} (the record the platform's own
// missing boot services give) and answered EFI_UNSUPPORTED, whatever its
// arguments.
//
//   .PollMem = unsupportedMember<decltype(P::PollMem), "EFI_PCI_IO_PROTOCOL.PollMem">(),
//
// gives a function of the member's own type, so an interface table needs no
// casts. A member declared as VOID * takes unsupportedMember<UntypedMember, "...">()
// through a reinterpret_cast.
#pragma once

#include <cstddef>

#include "efi/EfiBase.h"
#include "emu/ImageCalls.h"

namespace emu {

// A member's name as a template argument.
template <size_t N>
struct MemberName {
  char text[N];
  constexpr MemberName(const char (&s)[N]) {  // NOLINT(google-explicit-constructor)
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

class Platform;

// Traces the call of a service or member not provided ("service.unsupported")
// and returns EFI_UNSUPPORTED; the platform's own missing services use it too.
EFI_STATUS traceUnsupported(Platform &p, const char *service);
// The same for a model's member, attributed to the code at `returnAddress`.
EFI_STATUS answerUnsupported(const char *member, const void *returnAddress);

using UntypedMember = EFI_STATUS(EFIAPI *)();

template <typename F, MemberName Name>
struct UnsupportedMember;

template <typename... A, MemberName Name>
struct UnsupportedMember<EFI_STATUS(EFIAPI *)(A...), Name> {
  static EFI_STATUS EFIAPI call(A...) { return answerUnsupported(Name.text, __builtin_return_address(0)); }
};

template <typename F, MemberName Name>
F unsupportedMember() {
  return hostEntry(&UnsupportedMember<F, Name>::call);
}

}  // namespace emu
