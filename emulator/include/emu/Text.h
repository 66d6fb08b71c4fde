// Text helpers shared by the trace, the models and the tools: status names,
// hex forms and UCS-2 <-> UTF-8 conversion.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

// "EFI_NOT_FOUND", "EFI_SUCCESS", ...; unknown values as "0x8000000000000020".
std::string statusName(uint64_t status);
// "0x0CF8" style: upper-case hex, zero-padded to `digits` (0 = as needed).
std::string hex(uint64_t value, unsigned digits = 0);
// The same appended to `out`, for text built in one piece.
void appendHex(std::string &out, uint64_t value, unsigned digits = 0);
// Bytes as lower-case hex pairs without separators ("01ff20"); parse is strict
// (even length, hex digits only) and returns false on malformed text.
std::string hexBytes(std::span<const uint8_t> bytes);
bool parseHexBytes(std::string_view text, std::vector<uint8_t> &out);
// For one-line text: the first `max` bytes as hexBytes, then "...(N bytes)"
// when there are more. The JSON data always carries every byte.
std::string hexPreview(std::span<const uint8_t> bytes, size_t max = 16);
// UCS-2/UTF-16 names (variable names) as UTF-8 and back. Unpaired surrogates
// become U+FFFD on output; fromUtf8 returns false on malformed UTF-8.
std::string toUtf8(std::u16string_view s);
bool fromUtf8(std::string_view s, std::u16string &out);

}  // namespace emu
