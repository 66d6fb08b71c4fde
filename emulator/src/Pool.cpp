// Pool and page memory from an arena below 4 GiB (drivers keep pool addresses
// in 32-bit fields), and the legacy region at its physical address.
//
// Every pool block sits between guard bytes and is never reused within a boot;
// a freed block is filled with poison. So an overrun, an underrun, a double
// free, a free of something that is not a pool block, and a write after free
// are all visible: at FreePool, at checkPool() and when the platform goes away.
// Fresh blocks are filled with a pattern, not zeros, as firmware does not clear
// pool either.
//
// Guard bytes see writes only, and late. The platform's guard (PoolGuard)
// adds what sees reads at once: under AddressSanitizer everything outside the
// live blocks' own bytes is poisoned (instrumented code, the host images); with
// page guards each block ends (or starts) at an inaccessible page and a freed
// block becomes inaccessible, so any code faults at the first byte past it,
// the .efi images included, and the fault report names the block.
//
// The arena is released as a whole (not block by block), so pool that drivers
// keep (as firmware does) is not reported as a leak.
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "PlatformImpl.h"
#include "Trap.h"
#include "emu/Concat.h"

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

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace emu {

namespace {
constexpr size_t kGuard = 16;  // guard bytes in front of a block (and at least this many behind it)
constexpr uint8_t kGuardByte = 0xFD;
constexpr uint8_t kPoisonByte = 0xDF;  // freed
constexpr uint8_t kFreshByte = 0xAF;   // allocated, not yet written
constexpr size_t kPage = 4096;

size_t roundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// The first byte in [p, end) that is not `v`, or `end`. Compared 64 bytes at a
// time with memcmp: the end-of-boot check reads every freed block.
const uint8_t *firstNot(const uint8_t *p, const uint8_t *end, uint8_t v) {
  constexpr size_t kChunk = 64;
  uint8_t same[kChunk];
  std::memset(same, v, kChunk);
  while (static_cast<size_t>(end - p) >= kChunk && std::memcmp(p, same, kChunk) == 0) p += kChunk;
  while (p < end && *p == v) ++p;
  return p;
}

// Shadow-memory poisoning; nothing in a build without AddressSanitizer.
void asanPoison(const void *p, size_t n) {
#ifdef EMU_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
void asanUnpoison(const void *p, size_t n) {
#ifdef EMU_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

bool pageGuarded(PoolGuard g) { return g == PoolGuard::PageAfter || g == PoolGuard::PageBefore; }

bool validPoolType(EFI_MEMORY_TYPE t) {
  uint32_t v = t;
  if (v >= 0x70000000u) return true;  // OEM and OS ranges
  return v < EfiMaxMemoryType && t != EfiConventionalMemory && t != EfiPersistentMemory;
}
}  // namespace

const char *poolGuardName(PoolGuard g) {
  switch (g) {
    case PoolGuard::Bytes: return "bytes";
    case PoolGuard::Sanitizer: return "sanitizer";
    case PoolGuard::PageAfter: return "page-after";
    case PoolGuard::PageBefore: return "page-before";
  }
  return "?";
}

std::optional<PoolGuard> poolGuardFromName(std::string_view name) {
  for (PoolGuard g : {PoolGuard::Bytes, PoolGuard::Sanitizer, PoolGuard::PageAfter, PoolGuard::PageBefore})
    if (name == poolGuardName(g)) return g;
  return std::nullopt;
}

PoolGuard choosePoolGuard(const PlatformOptions &o, ImageKind kind) {
  std::optional<PoolGuard> g = o.poolGuard;
  if (!g) {
    if (const char *env = std::getenv("FWSIM_POOL_GUARD"); env != nullptr && *env != '\0') {
      g = poolGuardFromName(env);
      if (!g)
        throw std::runtime_error(std::string("emu::Platform: FWSIM_POOL_GUARD=") + env +
                                 ": not one of bytes, sanitizer, page-after, page-before");
    }
  }
  if (!g) {
#ifdef EMU_POOL_ASAN
    g = kind == ImageKind::Efi ? PoolGuard::PageAfter : PoolGuard::Sanitizer;
#else
    g = kind == ImageKind::Efi ? PoolGuard::PageAfter : PoolGuard::Bytes;
#endif
  }
#ifndef EMU_POOL_ASAN
  if (*g == PoolGuard::Sanitizer) g = PoolGuard::Bytes;  // nothing to poison with
#endif
  return *g;
}

std::string memoryTypeName(EFI_MEMORY_TYPE t) {
  static constexpr const char *kNames[] = {"EfiReservedMemoryType",
                                           "EfiLoaderCode",
                                           "EfiLoaderData",
                                           "EfiBootServicesCode",
                                           "EfiBootServicesData",
                                           "EfiRuntimeServicesCode",
                                           "EfiRuntimeServicesData",
                                           "EfiConventionalMemory",
                                           "EfiUnusableMemory",
                                           "EfiACPIReclaimMemory",
                                           "EfiACPIMemoryNVS",
                                           "EfiMemoryMappedIO",
                                           "EfiMemoryMappedIOPortSpace",
                                           "EfiPalCode",
                                           "EfiPersistentMemory"};
  if (static_cast<uint32_t>(t) < std::size(kNames)) return kNames[t];
  return hex(static_cast<uint32_t>(t), 8);
}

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

// Lays out a block of `size` bytes in the arena as the guard asks; false when
// the arena has no room.
bool Platform::Impl::placeBlock(size_t size, PoolBlock &b) {
  if (size > arenaSize) return false;
  if (!pageGuarded(guard)) {
    size_t span = kGuard + roundUp(size, kGuard) + kGuard;
    auto *front = static_cast<uint8_t *>(arenaTake(span, kGuard));
    if (front == nullptr) return false;
    b.front = reinterpret_cast<uintptr_t>(front);
    b.span = span;
    b.user = b.front + kGuard;
    return true;
  }
  // Page guards: the block's pages and one inaccessible page. A block ending
  // at its guard page keeps pool's 8-byte alignment, so up to 7 bytes of
  // slack before the page are guard bytes.
  const size_t aligned = roundUp(size, 8);
  const size_t data = roundUp(aligned, kPage);
  auto *base = static_cast<uint8_t *>(arenaTake(data + kPage, kPage));
  if (base == nullptr) return false;
  if (guard == PoolGuard::PageAfter) {
    b.front = reinterpret_cast<uintptr_t>(base);
    b.guardPage = b.front + data;
    b.user = b.guardPage - aligned;
  } else {
    b.guardPage = reinterpret_cast<uintptr_t>(base);
    b.front = b.guardPage + kPage;
    b.user = b.front;
  }
  b.span = data;
  if (mprotect(reinterpret_cast<void *>(b.guardPage), kPage, PROT_NONE) != 0) b.guardPage = 0;
  return true;
}

EFI_STATUS Platform::Impl::allocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  EFI_STATUS st = EFI_SUCCESS;
  uint8_t *user = nullptr;
  PoolBlock b{.size = size, .type = type};
  if (buffer == nullptr || !validPoolType(type)) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = faults.onAllocate("AllocatePool", size,
                                        [&] { return "AllocatePool " + std::to_string(size) + " bytes"; })) {
    st = *f;
  } else if (!placeBlock(size, b)) {
    st = EFI_OUT_OF_RESOURCES;
  } else {
    auto *front = reinterpret_cast<uint8_t *>(b.front);
    user = reinterpret_cast<uint8_t *>(b.user);
    asanUnpoison(front, b.span);
    std::memset(front, kGuardByte, b.span);
    std::memset(user, kFreshByte, size);
    if (gKept.poisoned) {
      asanPoison(front, b.span);
      asanUnpoison(user, size);
    }
    b.owner = currentCaller();
    blocks[b.user] = std::move(b);
    ++liveBlocks;
  }
  if (buffer != nullptr) *buffer = user;
  if (tracing("pool.allocate"))
    emit("pool.allocate",
         concat(memoryTypeName(type), " ", std::to_string(size), " bytes -> ", statusName(st),
                user ? " " + ptrText(user) : std::string()),
         {{"type", memoryTypeName(type)},
          {"size", size},
          {"address", reinterpret_cast<uintptr_t>(user)},
          {"status", statusName(st)}});
  return st;
}

size_t Platform::Impl::checkBlock(PoolBlock &b) {
  if (b.reported || b.pages || b.sealed) return 0;
  auto *user = reinterpret_cast<uint8_t *>(b.user);
  auto *front = reinterpret_cast<uint8_t *>(b.front);
  uint8_t *end = front + b.span;
  // The platform reads the guard bytes (and a freed block's poison) itself.
  asanUnpoison(front, b.span);
  struct Repoison {
    const PoolBlock &b;
    ~Repoison() {
      if (!gKept.poisoned) return;
      asanPoison(reinterpret_cast<void *>(b.front), b.span);
      if (!b.freed) asanUnpoison(reinterpret_cast<void *>(b.user), b.size);
    }
  } repoison{b};
  // Named only when something is found: every FreePool and every end-of-boot check comes here.
  auto where = [&] {
    return "pool block " + ptrText(user) + " (" + std::to_string(b.size) + " bytes, " + memoryTypeName(b.type) +
           ", allocated by " + b.owner + ")";
  };
  std::vector<std::pair<std::string, std::string>> found;
  for (uint8_t *p = front; p < user; ++p) {
    if (*p != kGuardByte) {
      found.emplace_back("pool.underrun",
                         where() + ": guard byte " + std::to_string(p - user) + " overwritten with " + hex(*p, 2));
      break;
    }
  }
  for (uint8_t *p = user + b.size; p < end; ++p) {
    if (*p != kGuardByte) {
      found.emplace_back("pool.overrun", where() + ": byte +" + std::to_string(p - user) +
                                             " past the end overwritten with " + hex(*p, 2));
      break;
    }
  }
  if (b.freed) {
    if (const uint8_t *p = firstNot(user, user + b.size, kPoisonByte); p != user + b.size)
      found.emplace_back("pool.use-after-free", where() + ": byte +" + std::to_string(p - user) +
                                                    " written after FreePool (" + hex(*p, 2) + ")");
  }
  if (found.empty()) return 0;
  b.reported = true;
  CallerScope scope(self, b.owner);  // the damage is the owner's
  for (auto &[kind, msg] : found) violation(kind, msg);
  return found.size();
}

size_t Platform::Impl::checkAll() {
  if (arena == nullptr) return 0;
  size_t n = 0;
  for (auto &[addr, b] : blocks) n += checkBlock(b);
  return n;
}

EFI_STATUS Platform::Impl::freePool(void *buffer) {
  EFI_STATUS st = EFI_SUCCESS;
  auto addr = reinterpret_cast<uintptr_t>(buffer);
  auto it = blocks.find(addr);
  std::string note;
  if (buffer == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else if (it == blocks.end() || it->second.pages) {
    st = EFI_INVALID_PARAMETER;
    std::string what = "not a pool block";
    auto after = blocks.upper_bound(addr);
    if (after != blocks.begin()) {
      auto &b = std::prev(after)->second;
      if (addr < b.user + b.size) what = "inside pool block " + ptrText(reinterpret_cast<void *>(b.user));
    }
    violation("pool.invalid-free", "FreePool(" + ptrText(buffer) + "): " + what);
  } else if (it->second.freed) {
    st = EFI_INVALID_PARAMETER;
    violation("pool.double-free", "FreePool(" + ptrText(buffer) + ") of a block already freed (" +
                                      std::to_string(it->second.size) + " bytes, allocated by " + it->second.owner +
                                      ")");
  } else {
    PoolBlock &b = it->second;
    checkBlock(b);
    std::memset(buffer, kPoisonByte, b.size);
    b.freed = true;
    --liveBlocks;
    // A use after free faults (page guards) or is reported by the sanitizer.
    if (gKept.poisoned) asanPoison(buffer, b.size);
    if (pageGuarded(guard) && b.span != 0 && mprotect(reinterpret_cast<void *>(b.front), b.span, PROT_NONE) == 0)
      b.sealed = true;
    note = " (" + std::to_string(b.size) + " bytes)";
  }
  if (tracing("pool.free"))
    emit("pool.free", concat(ptrText(buffer), note, " -> ", statusName(st)),
         {{"address", addr},
          {"size", it != blocks.end() ? nlohmann::json(it->second.size) : nlohmann::json()},
          {"status", statusName(st)}});
  return st;
}

EFI_STATUS Platform::Impl::allocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memType, UINTN pages,
                                         EFI_PHYSICAL_ADDRESS *memory) {
  EFI_STATUS st = EFI_SUCCESS;
  uint8_t *at = nullptr;
  if (memory == nullptr || type >= MaxAllocateType || !validPoolType(memType)) {
    st = EFI_INVALID_PARAMETER;
  } else if (type == AllocateAddress) {
    st = EFI_NOT_FOUND;  // fixed addresses are not managed by this platform
  } else if (auto f = faults.onAllocate("AllocatePages", pages * kPage,
                                        [&] { return "AllocatePages " + std::to_string(pages); })) {
    st = *f;
  } else if (pages == 0 || pages > arenaSize / kPage ||
             (at = static_cast<uint8_t *>(arenaTake(pages * kPage, kPage))) == nullptr) {
    st = EFI_OUT_OF_RESOURCES;
  } else if (type == AllocateMaxAddress && reinterpret_cast<uintptr_t>(at) + pages * kPage - 1 > *memory) {
    st = EFI_NOT_FOUND;
    at = nullptr;
  } else {
    asanUnpoison(at, pages * kPage);
    std::memset(at, kFreshByte, pages * kPage);
    blocks[reinterpret_cast<uintptr_t>(at)] = {.user = reinterpret_cast<uintptr_t>(at),
                                               .size = pages * kPage,
                                               .front = reinterpret_cast<uintptr_t>(at),
                                               .span = pages * kPage,
                                               .type = memType,
                                               .owner = currentCaller(),
                                               .pages = true};
    *memory = reinterpret_cast<uintptr_t>(at);
  }
  if (tracing("pages.allocate"))
    emit("pages.allocate",
         memoryTypeName(memType) + " " + std::to_string(pages) + " pages -> " + statusName(st) +
             (at ? " " + ptrText(at) : std::string()),
         {{"type", memoryTypeName(memType)},
          {"pages", pages},
          {"address", reinterpret_cast<uintptr_t>(at)},
          {"status", statusName(st)}});
  return st;
}

EFI_STATUS Platform::Impl::freePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto it = blocks.find(memory);
  EFI_STATUS st = EFI_SUCCESS;
  if (it == blocks.end() || !it->second.pages || it->second.freed || it->second.size != pages * kPage) {
    st = EFI_NOT_FOUND;
  } else {
    it->second.freed = true;
    std::memset(reinterpret_cast<void *>(memory), kPoisonByte, pages * kPage);
    if (gKept.poisoned) asanPoison(reinterpret_cast<void *>(memory), pages * kPage);
  }
  if (tracing("pages.free"))
    emit("pages.free", hex(memory, 8) + " " + std::to_string(pages) + " pages -> " + statusName(st),
         {{"address", memory}, {"pages", pages}, {"status", statusName(st)}});
  return st;
}

void *Platform::Impl::poolFor(size_t bytes) {
  void *p = nullptr;
  allocatePool(EfiBootServicesData, bytes, &p);
  return p;
}

// ---------------------------------------------------------------------------
// Public API

void *Platform::allocatePool(EFI_MEMORY_TYPE type, size_t size) {
  void *p = nullptr;
  impl_->allocatePool(type, size, &p);
  return p;
}
EFI_STATUS Platform::freePool(void *buffer) { return impl_->freePool(buffer); }

bool Platform::isLivePool(const void *p) const {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto after = impl_->blocks.upper_bound(a);
  if (after == impl_->blocks.begin()) return false;
  const auto &b = std::prev(after)->second;
  return !b.freed && !b.pages && a >= b.user && (a < b.user + b.size || (b.size == 0 && a == b.user));
}

size_t Platform::liveAllocationCount() const { return impl_->liveBlocks; }
PoolGuard Platform::poolGuard() const { return impl_->guard; }

std::string Platform::describePoolAddress(uintptr_t a) const {
  const auto &blocks = impl_->blocks;
  auto describe = [](const PoolBlock &b) {
    return "pool block " + ptrText(reinterpret_cast<void *>(b.user)) + " (" + std::to_string(b.size) + " bytes, " +
           memoryTypeName(b.type) + ", allocated by " + b.owner + (b.freed ? ", freed" : "") + ")";
  };
  // The block before the address (its data, its slack or the page after it)
  // and the block after it (the page in front of it).
  auto after = blocks.upper_bound(a);
  if (after != blocks.end() && after->second.guardPage != 0 && a >= after->second.guardPage &&
      a - after->second.guardPage < kPage)
    return "the guard page before " + describe(after->second);
  if (after == blocks.begin()) return "";
  const PoolBlock &b = std::prev(after)->second;
  if (b.guardPage != 0 && a >= b.guardPage && a - b.guardPage < kPage) return "the guard page after " + describe(b);
  if (a >= b.front && a - b.front < b.span) {
    if (b.freed) return "inside " + describe(b) + ": a use after free";
    if (a >= b.user + b.size) return "byte +" + std::to_string(a - b.user) + " past the end of " + describe(b);
    if (a < b.user) return "byte -" + std::to_string(b.user - a) + " before " + describe(b);
    return "inside " + describe(b);
  }
  return "";
}
size_t Platform::checkPool() { return impl_->checkAll(); }
uint8_t *Platform::legacyRegion() { return impl_->legacy; }

}  // namespace emu
