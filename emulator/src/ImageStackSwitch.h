// The stack switches of ImageStackSwitch.cpp, for ImageStack.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" uint64_t emuCallImage(const void *fn, const uint64_t *args, size_t n, uintptr_t sp);

namespace emu {

// Where the image stack's bytes lie: [low, low + span), its headroom included.
void setImageStackBounds(uintptr_t low, size_t span);
// Whether platform code called from an image is running (on the host stack),
// and the image stack pointer it will return to.
bool imageStackInUse();
uintptr_t imageStackResume();

}  // namespace emu
