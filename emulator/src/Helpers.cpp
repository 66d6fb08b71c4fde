// Small helpers shared by the core's files.
#include <zlib.h>

#include <cstdio>

#include "PlatformImpl.h"

namespace emu {

// Formats GUIDs and pointers as text, measures device paths and computes CRC-32 through zlib.
std::string guidText(const EFI_GUID &g) { return guidName(g); }

std::string ptrText(const void *p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

size_t devicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  const auto *p = reinterpret_cast<const uint8_t *>(path);
  size_t total = 0;
  for (int n = 0; p != nullptr && n < 4096; ++n) {
    size_t len = p[2] | (p[3] << 8);
    // A node's length includes its 4-byte header; a smaller value is malformed, and 0 would hold
    // the walk in place. Null paths and those with no end within 4096 nodes also give 0.
    if (len < 4) return 0;
    total += len;
    if ((p[0] == END_DEVICE_PATH_TYPE || p[0] == 0xFF) && p[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return total;
    p += len;
  }
  return 0;
}

uint32_t crc32Of(const void *data, size_t size) {
  return static_cast<uint32_t>(::crc32(0L, static_cast<const Bytef *>(data), static_cast<uInt>(size)));
}

}  // namespace emu
