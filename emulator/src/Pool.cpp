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
// The arena is deliberately not poisoned for AddressSanitizer: driver code that
// misuses pool must reach the platform's own checks in the sanitizer build too,
// so that a test sees the same violation in both builds. The arena is released
// as a whole (not block by block), so pool that drivers keep (as firmware does)
// is not reported as a leak.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "PlatformImpl.h"
#include "emu/Concat.h"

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

bool validPoolType(EFI_MEMORY_TYPE t) {
  uint32_t v = t;
  if (v >= 0x70000000u) return true;  // OEM and OS ranges
  return v < EfiMaxMemoryType && t != EfiConventionalMemory && t != EfiPersistentMemory;
}
}  // namespace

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
  if (arena != nullptr) clearUsed(arena, arenaUsed);
  legacy = nullptr;
  arena = nullptr;
  arenaUsed = 0;
}

void *Platform::Impl::arenaTake(size_t bytes, size_t align) {
  size_t at = roundUp(arenaUsed, align);
  if (at > arenaSize || bytes > arenaSize - at) return nullptr;
  arenaUsed = at + bytes;
  return arena + at;
}

EFI_STATUS Platform::Impl::allocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  EFI_STATUS st = EFI_SUCCESS;
  uint8_t *user = nullptr;
  if (buffer == nullptr || !validPoolType(type)) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = faults.onAllocate("AllocatePool", size,
                                        [&] { return "AllocatePool " + std::to_string(size) + " bytes"; })) {
    st = *f;
  } else {
    size_t span = size > arenaSize ? 0 : kGuard + roundUp(size, kGuard) + kGuard;
    auto *front = span == 0 ? nullptr : static_cast<uint8_t *>(arenaTake(span, kGuard));
    if (front == nullptr) {
      st = EFI_OUT_OF_RESOURCES;
    } else {
      user = front + kGuard;
      std::memset(front, kGuardByte, kGuard);
      std::memset(user, kFreshByte, size);
      std::memset(user + size, kGuardByte, span - kGuard - size);
      blocks[reinterpret_cast<uintptr_t>(user)] = {.user = reinterpret_cast<uintptr_t>(user),
                                                   .size = size,
                                                   .span = span,
                                                   .type = type,
                                                   .owner = currentCaller()};
      ++liveBlocks;
    }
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
  if (b.reported || b.pages) return 0;
  auto *user = reinterpret_cast<uint8_t *>(b.user);
  uint8_t *front = user - kGuard;
  uint8_t *end = front + b.span;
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
    std::memset(at, kFreshByte, pages * kPage);
    blocks[reinterpret_cast<uintptr_t>(at)] = {.user = reinterpret_cast<uintptr_t>(at),
                                               .size = pages * kPage,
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
size_t Platform::checkPool() { return impl_->checkAll(); }
uint8_t *Platform::legacyRegion() { return impl_->legacy; }

}  // namespace emu
