// The platform's side of trapped hardware access (emu/ImageTraps.h), shared by
// its files: the signal handler (TrapSignal.cpp), the stepping over stores
// into guarded pages (TrapStep.cpp), the device windows' reservation
// (TrapWindows.cpp) and the emulation of one instruction (TrapDecode.cpp,
// TrapExecute.cpp, TrapString.cpp).
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <span>
#include <string>

#include "emu/ImageTraps.h"
#include "emu/Platform.h"

namespace emu {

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
// Whether [address, address + width) lies inside one mapped window.
bool mmioWindowClaims(uint64_t address, unsigned width);

namespace trap {

constexpr uint64_t kPage = 4096;

// The loaded image (either kind) whose mapping holds `pc`, or null.
const Platform::Image *imageContaining(Platform &p, uintptr_t pc);
std::string imageFile(const Platform::Image &img);
// Up to 15 instruction bytes at `pc` without faulting; `fetched`: the
// processor fetched the instruction from its page (see TrapSignal.cpp).
size_t readCode(uintptr_t pc, bool fetched, uint8_t (&out)[15]);
// "bytes <hex> (<disassembly>)", or that they could not be read.
std::string describeCode(std::span<const uint8_t> code, uintptr_t pc);
// The interrupted code's registers, and back.
void loadRegisters(const ucontext_t &uc, CpuRegisters &cpu);
void storeRegisters(const CpuRegisters &cpu, ucontext_t &uc);

// Stores into guarded pages (emu/StoreGuard.h): a write fault there opens the
// page for one instruction; the trap after it undoes the store. Each returns
// false if the fault or trap is not theirs.
bool beginGuardedStore(const siginfo_t *si, ucontext_t *uc);
bool finishGuardedStore(ucontext_t *uc);

}  // namespace trap

}  // namespace emu
