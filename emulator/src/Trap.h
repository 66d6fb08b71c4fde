// The platform's side of trapped hardware access (emu/ImageTraps.h): the fault
// handler and the device windows it reserves.
#pragma once

#include <cstdint>

namespace emu {

class Platform;

// Installs the fault handlers once per process (and an alternate signal stack
// for the calling thread) and makes `p` the platform whose images they serve.
void installImageTraps(Platform &p);
// `p` is going away: faults are no longer its images'.
void detachImageTraps(Platform &p);

// A model decodes [base, base + size) on the MMIO bus: the pages are reserved
// with no access so that an image's loads and stores there fault. Returns
// false if part of the window is accessible process memory (those accesses
// would not be seen).
bool mmioWindowMapped(uint64_t base, uint64_t size);
void mmioWindowUnmapped(uint64_t base, uint64_t size);

}  // namespace emu
