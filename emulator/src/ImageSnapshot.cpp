#include "emu/ImageSnapshot.h"

namespace emu {

namespace {
// Writable data of a sanitized image has AddressSanitizer red zones between its
// globals; copying them raw is intended here (the zones' contents are never
// used), so this copy is not checked, and goes through volatile pointers so the
// compiler does not turn it back into a (checked) memcpy call.
__attribute__((no_sanitize("address"))) void rawCopy(uint8_t *to, const uint8_t *from, size_t n) {
  auto *d = reinterpret_cast<volatile uint8_t *>(to);
  auto *s = reinterpret_cast<const volatile uint8_t *>(from);
  size_t i = 0;
  if ((reinterpret_cast<uintptr_t>(to) & 7) == (reinterpret_cast<uintptr_t>(from) & 7)) {
    for (; i < n && ((reinterpret_cast<uintptr_t>(to) + i) & 7) != 0; ++i) d[i] = s[i];
    for (; i + 8 <= n; i += 8)
      *reinterpret_cast<volatile uint64_t *>(d + i) = *reinterpret_cast<const volatile uint64_t *>(s + i);
  }
  for (; i < n; ++i) d[i] = s[i];
}
}  // namespace

void ImageSnapshot::add(void *start, size_t length) {
  Range r{.start = static_cast<uint8_t *>(start), .saved = std::vector<uint8_t>(length)};
  rawCopy(r.saved.data(), r.start, length);
  ranges_.push_back(std::move(r));
}

void ImageSnapshot::restore() const {
  for (const auto &r : ranges_) rawCopy(r.start, r.saved.data(), r.saved.size());
}

size_t ImageSnapshot::bytes() const {
  size_t n = 0;
  for (const auto &r : ranges_) n += r.saved.size();
  return n;
}

}  // namespace emu
