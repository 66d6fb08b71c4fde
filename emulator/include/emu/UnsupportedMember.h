// A protocol member the drivers do not use: it answers EFI_UNSUPPORTED
// whatever its arguments. `unsupportedMember<F>()` gives a function of the
// member's own type F, so an interface table needs no casts.
#pragma once

#include "efi/EfiBase.h"

namespace emu {

template <typename F>
struct UnsupportedMember;

template <typename... A>
struct UnsupportedMember<EFI_STATUS(EFIAPI *)(A...)> {
  static EFI_STATUS EFIAPI call(A...) { return EFI_UNSUPPORTED; }
};

template <typename F>
constexpr F unsupportedMember() {
  return &UnsupportedMember<F>::call;
}

}  // namespace emu
