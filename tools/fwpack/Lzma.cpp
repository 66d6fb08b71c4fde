// LZMA through liblzma: its "alone" decoder reads the header; the encoder is
// the raw LZMA1 one without end marker, behind a header written here.
#include "Lzma.h"

#include <lzma.h>

namespace fwpack {

namespace {
constexpr size_t kHeaderSize = 13;
constexpr uint32_t kDictionarySize = 1u << 24;

// Writes the coded output from outStart on and ends the stream whether or not coding succeeds, so
// callers don't call lzma_end after it. Cut-off input leaves the loop with an error code once
// liblzma can make no more progress.
bool run(lzma_stream &s, std::span<const uint8_t> in, Bytes &out, size_t outStart) {
  s.next_in = in.data();
  s.avail_in = in.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) {
    if (out.size() - outStart - s.total_out < 65536) out.resize(out.size() + (1u << 20));
    // Recomputed on each pass because the resize may move the buffer.
    s.next_out = out.data() + outStart + s.total_out;
    s.avail_out = out.size() - outStart - s.total_out;
    r = lzma_code(&s, LZMA_FINISH);
  }
  out.resize(outStart + s.total_out);
  lzma_end(&s);
  return r == LZMA_STREAM_END;
}
}  // namespace

std::optional<Bytes> lzmaAloneDecompress(std::span<const uint8_t> stream) {
  if (stream.size() < kHeaderSize) return std::nullopt;
  uint64_t size = getLe(stream, 5, 8);
  // Checked before the reserve below, so a damaged header can't ask for a huge allocation. It also
  // refuses the all-ones size that means "unknown".
  if (size > (1ull << 30)) return std::nullopt;  // more than any firmware volume
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return std::nullopt;
  Bytes out;
  out.reserve(size);
  if (!run(s, stream, out, 0) || out.size() != size) return std::nullopt;
  return out;
}

std::optional<Bytes> lzmaAloneCompress(std::span<const uint8_t> data) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 9)) return std::nullopt;
  options.dict_size = kDictionarySize;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.ext_flags = 0;  // no end marker
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) return std::nullopt;

  Bytes out;
  // (2 * 5 + 0) * 9 + 3 = 93, or 0x5D. All 13 header bytes must be in place before run() appends
  // behind them.
  out.push_back(static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc));
  putLe(out, kDictionarySize, 4);
  putLe(out, data.size(), 8);
  if (!run(s, data, out, kHeaderSize)) return std::nullopt;
  return out;
}

}  // namespace fwpack
