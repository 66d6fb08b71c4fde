// The HOB list: a hand-off information HOB, GUID-extension HOBs appended in
// place, the end HOB. It lives at a fixed place in the pool arena and never
// moves, so drivers may keep pointers into it and write into their HOBs.
#include <stdexcept>

#include "PlatformImpl.h"
#include "emu/Concat.h"

namespace emu {

namespace {
constexpr size_t kHobCapacity = 64 * 1024;

using HandoffInfoHob = EFI_HOB_HANDOFF_INFO_TABLE;

void writeEnd(uint8_t *at) {
  const EFI_HOB_GENERIC_HEADER end{.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST, .HobLength = 8, .Reserved = 0};
  std::memcpy(at, &end, sizeof end);
}
}  // namespace

void Platform::Impl::buildHobList() {
  auto *base = static_cast<uint8_t *>(arenaTake(kHobCapacity, 16));
  if (base == nullptr) throw std::runtime_error("emu::Platform: the pool arena has no room for the HOB list");
  // No clearing: a boot's arena starts zeroed and nothing had this range before
  // (clearing 64 KiB here touched 16 pages that the list mostly never uses).
  hobs.platform_ = &self;
  hobs.base_ = base;
  hobs.capacity_ = kHobCapacity;
  HandoffInfoHob phit{.Header = {.HobType = EFI_HOB_TYPE_HANDOFF, .HobLength = sizeof(HandoffInfoHob), .Reserved = 0},
                      .Version = 0x0009,
                      .BootMode = 0,  // BOOT_WITH_FULL_CONFIGURATION
                      .EfiMemoryTop = reinterpret_cast<uintptr_t>(arena) + arenaSize,
                      .EfiMemoryBottom = reinterpret_cast<uintptr_t>(arena),
                      .EfiFreeMemoryTop = reinterpret_cast<uintptr_t>(arena) + arenaSize,
                      .EfiFreeMemoryBottom = reinterpret_cast<uintptr_t>(base) + kHobCapacity,
                      .EfiEndOfHobList = reinterpret_cast<uintptr_t>(base) + sizeof(HandoffInfoHob)};
  std::memcpy(base, &phit, sizeof phit);
  hobs.used_ = sizeof phit;
  writeEnd(base + hobs.used_);
  installConfigTable(&gEfiHobListGuid, base);
}

EFI_HOB_GUID_TYPE *HobList::addGuidHob(const EFI_GUID &name, std::span<const uint8_t> payload) {
  size_t length = sizeof(EFI_HOB_GUID_TYPE) + (payload.size() + 7) / 8 * 8;
  if (length > 0xFFF8) throw std::length_error("HobList::addGuidHob: payload too large for one HOB");
  if (base_ == nullptr || used_ + length + sizeof(EFI_HOB_GENERIC_HEADER) > capacity_) {
    throw std::length_error("HobList::addGuidHob: the HOB list is full");
  }
  uint8_t *at = base_ + used_;
  std::memset(at, 0, length);
  EFI_HOB_GUID_TYPE hdr{
      .Header = {.HobType = EFI_HOB_TYPE_GUID_EXTENSION, .HobLength = static_cast<UINT16>(length), .Reserved = 0},
      .Name = name};
  std::memcpy(at, &hdr, sizeof hdr);
  if (!payload.empty()) std::memcpy(at + sizeof hdr, payload.data(), payload.size());
  used_ += length;
  appended();
  if (platform_ != nullptr && platform_->trace().admit("hob.add")) {
    platform_->trace().emit("hob.add",
                            concat(guidText(name), " ", std::to_string(payload.size()), " bytes at ", ptrText(at)),
                            {{"guid", name},
                             {"address", reinterpret_cast<uintptr_t>(at)},
                             {"length", length},
                             {"payload", HexBytes{{payload.begin(), payload.end()}}}});
  }
  return reinterpret_cast<EFI_HOB_GUID_TYPE *>(at);
}

void HobList::appended() {
  if (endHob_) writeEnd(base_ + used_);
  // Keep the hand-off HOB's end-of-list field true.
  EFI_PHYSICAL_ADDRESS end = reinterpret_cast<uintptr_t>(base_) + used_;
  std::memcpy(base_ + offsetof(HandoffInfoHob, EfiEndOfHobList), &end, sizeof end);
}

void HobList::addRaw(std::span<const uint8_t> bytes) {
  if (base_ == nullptr || used_ + bytes.size() + sizeof(EFI_HOB_GENERIC_HEADER) > capacity_) {
    throw std::length_error("HobList::addRaw: the HOB list is full");
  }
  if (!bytes.empty()) std::memcpy(base_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  appended();
}

void HobList::setEndHob(bool present) {
  endHob_ = present;
  if (base_ == nullptr) return;
  if (present) writeEnd(base_ + used_);
  else std::memset(base_ + used_, 0, sizeof(EFI_HOB_GENERIC_HEADER));
}

void *HobList::start() const { return base_; }

std::vector<EFI_HOB_GUID_TYPE *> HobList::guidHobs(const EFI_GUID &name) const {
  std::vector<EFI_HOB_GUID_TYPE *> out;
  if (base_ == nullptr) return out;
  for (size_t at = 0; at + sizeof(EFI_HOB_GENERIC_HEADER) <= used_;) {
    EFI_HOB_GENERIC_HEADER h;
    std::memcpy(&h, base_ + at, sizeof h);
    if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || h.HobLength == 0) break;
    if (h.HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      auto *g = reinterpret_cast<EFI_HOB_GUID_TYPE *>(base_ + at);
      if (g->Name == name) out.push_back(g);
    }
    at += h.HobLength;
  }
  return out;
}

}  // namespace emu
