// Fresh image state without reloading: the bytes of a loaded image's writable
// ranges (initialised data, zero-filled data, writable relocation targets),
// captured once right after loading and before its code has run, and put back
// before the image is started again. Code and read-only data never change, so
// an image restored this way is indistinguishable from a newly loaded one.
//
// The platform's image loader restores every host image this way (see
// Platform::loadImage); fuzzers and other loaders of their own (PE images
// mapped by hand, say) can use the same class for their writable sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu {

class ImageSnapshot {
 public:
  // Adds a writable range and captures its present contents.
  void add(void *start, size_t length);
  // Writes every captured range back.
  void restore() const;
  // Bytes captured (what each restore copies).
  size_t bytes() const;

 private:
  struct Range {
    uint8_t *start = nullptr;
    std::vector<uint8_t> saved;
  };
  std::vector<Range> ranges_;
};

}  // namespace emu
