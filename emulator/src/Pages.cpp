// AllocatePages and FreePages: whole pages from the pool arena, traced as
// pool blocks are, and poisoned when freed.
#include <cstring>

#include "PoolMemory.h"

namespace emu {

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
    keepBlock({.user = reinterpret_cast<uintptr_t>(at),
               .size = pages * kPage,
               .front = reinterpret_cast<uintptr_t>(at),
               .span = pages * kPage,
               .type = memType,
               .owner = currentCaller(),
               .pages = true});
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
    if (arenaPoisoned()) asanPoison(reinterpret_cast<void *>(memory), pages * kPage);
  }
  if (tracing("pages.free"))
    emit("pages.free", hex(memory, 8) + " " + std::to_string(pages) + " pages -> " + statusName(st),
         {{"address", memory}, {"pages", pages}, {"status", statusName(st)}});
  return st;
}

}  // namespace emu
