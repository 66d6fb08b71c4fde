// The HOB list handed over by the pre-DXE phase, published in the
// configuration table. It starts with a hand-off information HOB (never a GUID
// HOB) and ends with the end HOB; GUID-extension HOBs are appended in place (the
// list never moves, so drivers may write into HOBs).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "efi/Efi.h"

namespace emu {

class Platform;

class HobList {
 public:
  // Appends a GUID-extension HOB (header, name, payload padded to 8 bytes);
  // returns its address. Throws std::length_error when the list is full.
  EFI_HOB_GUID_TYPE *addGuidHob(const EFI_GUID &name, std::span<const uint8_t> payload);
  // Appends bytes as they are (any header, any length, no padding), as a faulty
  // or hostile pre-DXE phase could leave them; not traced. Throws
  // std::length_error when the list is full.
  void addRaw(std::span<const uint8_t> bytes);
  // Without the end HOB the list runs on into the zeroed rest of its room.
  void setEndHob(bool present);
  void *start() const;  // the HOB list address as published
  // The GUID HOBs present now, in order.
  std::vector<EFI_HOB_GUID_TYPE *> guidHobs(const EFI_GUID &name) const;

 private:
  friend class Platform;
  Platform *platform_ = nullptr;  // for the trace
  uint8_t *base_ = nullptr;
  size_t capacity_ = 0, used_ = 0;  // used_ excludes the end HOB
  bool endHob_ = true;
  void appended();  // rewrites the end HOB and the hand-off HOB's end-of-list field
};

}  // namespace emu
