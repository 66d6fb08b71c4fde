// What the pool, the pages and the arena they come from share (emulator
// internal): the guard and fill bytes, the page size, shadow-memory poisoning
// and whether the kept arena is poisoned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PlatformImpl.h"

#if defined(__SANITIZE_ADDRESS__)
#define EMU_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EMU_POOL_ASAN 1
#endif
#endif
#ifdef EMU_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace emu {

inline constexpr size_t kGuard = 16;  // guard bytes in front of a block (and at least this many behind it)
inline constexpr uint8_t kGuardByte = 0xFD;
inline constexpr uint8_t kPoisonByte = 0xDF;  // freed
inline constexpr uint8_t kFreshByte = 0xAF;   // allocated, not yet written
inline constexpr size_t kPage = 4096;

inline size_t roundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Shadow-memory poisoning; nothing in a build without AddressSanitizer.
inline void asanPoison(const void *p, size_t n) {
#ifdef EMU_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
inline void asanUnpoison(const void *p, size_t n) {
#ifdef EMU_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

inline bool pageGuarded(PoolGuard g) { return g == PoolGuard::PageAfter || g == PoolGuard::PageBefore; }

inline bool validPoolType(EFI_MEMORY_TYPE t) {
  uint32_t v = t;
  if (v >= 0x70000000u) return true;  // OEM and OS ranges
  return v < EfiMaxMemoryType && t != EfiConventionalMemory && t != EfiPersistentMemory;
}

// True while the arena is poisoned for AddressSanitizer but for the blocks
// handed out (the sanitizer guard; MemoryArena.cpp keeps the flag).
bool arenaPoisoned();

}  // namespace emu
