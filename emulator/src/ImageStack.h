// The image stack's size and guard (ImageStack.cpp); the calls onto it are
// declared in emu/ImageCalls.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

// What a DXE core gives the code it runs: UEFI asks for 128 KiB or more of
// stack at boot-services time on x64, and that is what a DXE core allocates
// for itself.
constexpr size_t kImageStackBytes = 128u << 10;

// A fault at `address` in the closed part of the image stack (ImageStack.cpp):
// the stack is opened down to it and the faulting access can run again.
// False if the address is not there. Safe in a signal handler.
bool openImageStackAt(uintptr_t address);

// "the guard below the image stack..." when `address` is there, else "".
std::string describeImageStackAddress(uintptr_t address);

}  // namespace emu
