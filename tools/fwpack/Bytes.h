// Little-endian byte building and reading for the firmware-volume layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "efi/EfiBase.h"

namespace fwpack {

using Bytes = std::vector<uint8_t>;

inline void putLe(Bytes &out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint64_t getLe(std::span<const uint8_t> in, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(in[at + i]) << (8 * i);
  return v;
}

inline void setLe(std::span<uint8_t> out, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The in-memory layout: the first three fields little-endian, then the 8 bytes.
inline void putGuid(Bytes &out, const EFI_GUID &g) {
  putLe(out, g.Data1, 4);
  putLe(out, g.Data2, 2);
  putLe(out, g.Data3, 2);
  out.insert(out.end(), g.Data4, g.Data4 + 8);
}

inline EFI_GUID getGuid(std::span<const uint8_t> in, size_t at) {
  EFI_GUID g{};
  g.Data1 = static_cast<uint32_t>(getLe(in, at, 4));
  g.Data2 = static_cast<uint16_t>(getLe(in, at + 4, 2));
  g.Data3 = static_cast<uint16_t>(getLe(in, at + 6, 2));
  for (int i = 0; i < 8; ++i) g.Data4[i] = in[at + 8 + i];
  return g;
}

inline size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace fwpack
