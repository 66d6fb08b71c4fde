// The arena below 4 GiB that pool and pages come from, and the legacy region
// at its physical address: mapped for a platform, kept between platforms.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "PoolMemory.h"
#include "Trap.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace emu {

// The arena and the legacy region outlive the platform: one platform lives at a
// time, and a process that boots again and again (the scenario suite, a fuzzer,
// a benchmark) would otherwise map both afresh and take a page fault on every
// page it touches, every boot. A boot still starts on zeroed memory, as on a
// fresh mapping: unmapMemory() clears what the boot used before keeping it.
namespace {
struct KeptMemory {
  uint8_t *arena = nullptr;
  size_t arenaSize = 0;
  bool poisoned = false;  // the arena is poisoned for AddressSanitizer but for the blocks handed out
  uint8_t *legacy = nullptr;
};
KeptMemory gKept;

// Up to this many used bytes are cleared in place; more are handed back to the
// kernel, which gives zeroed pages when they are touched again.
constexpr size_t kClearInPlace = 4u << 20;

void clearUsed(uint8_t *base, size_t used) {
  if (used <= kClearInPlace) {
    std::memset(base, 0, used);
  } else if (madvise(base, roundUp(used, kPage), MADV_DONTNEED) != 0) {
    std::memset(base, 0, used);
  }
}
}  // namespace

bool arenaPoisoned() { return gKept.poisoned; }

void Platform::Impl::mapMemory() {
  arenaSize = roundUp(std::max<size_t>(options.poolArenaBytes, 1u << 20), kPage);
  if (gKept.arena != nullptr && gKept.arenaSize != arenaSize) {
    asanUnpoison(gKept.arena, gKept.arenaSize);  // the next mapping there starts clean
    gKept.poisoned = false;
    munmap(gKept.arena, gKept.arenaSize);
    gKept.arena = nullptr;
  }
  if (gKept.arena == nullptr) {
    void *a = mmap(nullptr, arenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE,
                   -1, 0);
    if (a == MAP_FAILED) {
      throw std::runtime_error(std::string("emu::Platform: cannot map the pool arena below 4 GiB: ") +
                               std::strerror(errno));
    }
    if (reinterpret_cast<uintptr_t>(a) + arenaSize > (1ull << 32)) {
      munmap(a, arenaSize);
      throw std::runtime_error("emu::Platform: the pool arena was not placed below 4 GiB");
    }
    gKept.arena = static_cast<uint8_t *>(a);
    gKept.arenaSize = arenaSize;
  }
  arena = gKept.arena;
  arenaUsed = 0;
  // Only the sanitizer guard keeps the arena poisoned; a boot with another
  // guard (a test that overruns a block on purpose to see the guard bytes
  // report it) must be able to touch it.
  if ((guard == PoolGuard::Sanitizer) != gKept.poisoned) {
    if (guard == PoolGuard::Sanitizer) asanPoison(arena, arenaSize);
    else asanUnpoison(arena, arenaSize);
    gKept.poisoned = guard == PoolGuard::Sanitizer;
  }
  if (pageGuarded(guard)) installImageTraps(self);  // a fault on a guard page is reported, not a crash
  if (gKept.legacy == nullptr) {
    void *l = mmap(reinterpret_cast<void *>(Platform::kLegacyBase), Platform::kLegacySize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (l == MAP_FAILED || l != reinterpret_cast<void *>(Platform::kLegacyBase)) {
      int err = errno;
      if (l != MAP_FAILED) munmap(l, Platform::kLegacySize);
      throw std::runtime_error(std::string("emu::Platform: cannot map the legacy region 0xE0000-0xFFFFF at its "
                                           "physical address: ") +
                               (l == MAP_FAILED ? std::strerror(err) : "the kernel placed it elsewhere"));
    }
    gKept.legacy = static_cast<uint8_t *>(l);
  }
  // A kept region is writable and zero: unmapMemory() keeps it only so.
  legacy = gKept.legacy;
}

void Platform::Impl::unmapMemory() {
  // A model may have left legacy-region pages read-only (a locked block).
  if (legacy != nullptr && mprotect(legacy, Platform::kLegacySize, PROT_READ | PROT_WRITE) == 0) {
    std::memset(legacy, 0, Platform::kLegacySize);
  } else if (legacy != nullptr) {
    munmap(legacy, Platform::kLegacySize);
    gKept.legacy = nullptr;
  }
  if (arena != nullptr) {
    // Guard pages and freed blocks become ordinary memory again, and the
    // poisoned bytes the boot used are cleared and poisoned again.
    if (pageGuarded(guard) && arenaUsed != 0) mprotect(arena, roundUp(arenaUsed, kPage), PROT_READ | PROT_WRITE);
    asanUnpoison(arena, arenaUsed);
    clearUsed(arena, arenaUsed);
    if (gKept.poisoned) asanPoison(arena, arenaUsed);
  }
  legacy = nullptr;
  arena = nullptr;
  arenaUsed = 0;
}

void *Platform::Impl::arenaTake(size_t bytes, size_t align) {
  size_t at = roundUp(arenaUsed, align);
  if (at > arenaSize || bytes > arenaSize - at) return nullptr;
  arenaUsed = at + bytes;
  // What the platform takes for itself (the HOB list) is its own to use; a
  // pool block poisons its guards again.
  asanUnpoison(arena + at, bytes);
  return arena + at;
}

}  // namespace emu
