// LZMA streams in the "alone" layout firmware uses for its compressed
// sections: a 13-byte header (properties byte, 32-bit dictionary size, 64-bit
// uncompressed size), then the LZMA1 data.
#pragma once

#include <optional>
#include <span>

#include "Bytes.h"

namespace fwpack {

// Nothing on a damaged stream or a size that does not match the header.
std::optional<Bytes> lzmaAloneDecompress(std::span<const uint8_t> stream);
// lc 3, lp 0, pb 2, a 16 MiB dictionary; the header carries the real size and
// the stream has no end marker, as firmware decompressors expect.
std::optional<Bytes> lzmaAloneCompress(std::span<const uint8_t> data);

}  // namespace fwpack
