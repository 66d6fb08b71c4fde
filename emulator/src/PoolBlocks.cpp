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

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "PoolMemory.h"
#include "emu/Concat.h"

namespace emu {

namespace {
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

void Platform::Impl::keepBlock(PoolBlock b) {
  PoolBlockMap::node_type node = BootSpares::kept().blockNode(b.user);
  node.mapped() = std::move(b);
  blocks.insert(std::move(node));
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
    if (arenaPoisoned()) {
      asanPoison(front, b.span);
      asanUnpoison(user, size);
    }
    b.owner = currentCaller();
    keepBlock(std::move(b));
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
      if (!arenaPoisoned()) return;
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
    if (arenaPoisoned()) asanPoison(buffer, b.size);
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
