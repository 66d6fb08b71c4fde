// What the buses and configuration mechanism 1 share about an access.
#pragma once

#include <cstdint>
#include <string>

#include "emu/Bus.h"

namespace emu {

// What every access does is inlined by hand (always_inline): the sanitizer
// builds compile at -O1, where clang inlines nothing else, and a driver that
// polls makes millions of accesses, each through the buses' layers.
[[gnu::always_inline]] inline uint64_t ones(unsigned width) { return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1); }

[[gnu::always_inline]] inline bool validWidth(unsigned w, unsigned max) {
  return (w == 1 || w == 2 || w == 4 || (w == 8 && max >= 8));
}

// An access that reached no device: a violation in strict mode.
void unclaimed(Platform &p, const std::string &what);

// "BB:DD.F reg 0xRRR", as the records and violations name a register.
std::string pciText(PciAddress a, uint16_t reg);

}  // namespace emu
