// Status names, hex forms and UCS-2 <-> UTF-8 conversion for the trace and the tools.
#include "emu/Text.h"

#include <cstdio>

#include "efi/EfiBase.h"

namespace emu {

// Searches the table for an exact match. Error codes carry the top bit and warnings do not, so
// `EFIERR(2)` and the warning 2 are different entries. A value not in the table comes back as 16
// hex digits: 5 gives "0x0000000000000005".
std::string statusName(uint64_t status) {
  struct Name {
    uint64_t value;
    const char *name;
  };
  static constexpr Name kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
      {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
      {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
      {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
      {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFIERR(22), "EFI_ICMP_ERROR"},
      {EFIERR(23), "EFI_TFTP_ERROR"},
      {EFIERR(24), "EFI_PROTOCOL_ERROR"},
      {EFIERR(25), "EFI_INCOMPATIBLE_VERSION"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
      {EFIERR(27), "EFI_CRC_ERROR"},
      {1, "EFI_WARN_UNKNOWN_GLYPH"},
      {2, "EFI_WARN_DELETE_FAILURE"},
      {3, "EFI_WARN_WRITE_FAILURE"},
      {4, "EFI_WARN_BUFFER_TOO_SMALL"},
  };
  for (const auto &n : kNames) {
    if (n.value == status) return n.name;
  }
  return hex(status, 16);
}

// Written out by hand: the trace formats a number this way for most records,
// and snprintf costs several times as much. Same text as "0x%0*llX".
void appendHex(std::string &out, uint64_t value, unsigned digits) {
  if (digits > 16) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", static_cast<int>(digits), static_cast<unsigned long long>(value));
    out += buf;
    return;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buf[18];
  char *end = buf + sizeof buf, *p = end;
  do {
    *--p = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (end - p < static_cast<long>(digits)) *--p = '0';
  *--p = 'x';
  *--p = '0';
  out.append(p, end);
}

std::string hex(uint64_t value, unsigned digits) {
  std::string out;
  appendHex(out, value, digits);
  return out;
}

std::string hexPreview(std::span<const uint8_t> bytes, size_t max) {
  // Five bytes with a `max` of 2 might read "0102...(5 bytes)": the count is the full length, not
  // the number left out.
  if (bytes.size() <= max) return hexBytes(bytes);
  return hexBytes(bytes.first(max)) + "...(" + std::to_string(bytes.size()) + " bytes)";
}

std::string hexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Sized once and written in place: variable records carry whole variables.
  std::string s(bytes.size() * 2, '\0');
  char *out = s.data();
  for (uint8_t b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 15];
  }
  return s;
}

// Accepts digits of either case without separators. Odd length or a foreign character returns
// false and leaves `out` untouched, because the bytes are collected in a local first; empty text
// succeeds with no bytes.
bool parseHexBytes(std::string_view text, std::vector<uint8_t> &out) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  out = std::move(bytes);
  return true;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate followed by a low one forms one code point: 0xD83D 0xDE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. The extra `++i` skips the second half, and the length test keeps a
    // high surrogate at the end from reading past the view.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so the replacement character stands in
      // and the conversion goes on.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // The lead byte holds the top 3 bits and each following byte 6 more: 0x1F600 becomes F0 9F
      // 98 80.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The strict counterpart of `toUtf8`: malformed input fails instead of being replaced, and `out`
// is assigned after the whole string has been decoded, so a failure leaves it unchanged.
bool fromUtf8(std::string_view s, std::u16string &out) {
  std::u16string r;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    uint32_t c;
    size_t n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      n = 4;
    } else return false;
    // Checked before the continuation bytes are read, so a sequence cut off at the end fails
    // without reading past the view.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      auto cont = static_cast<uint8_t>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    // Indexed by sequence length, hence the unused first entry. The bytes C0 80 decode to 0 with
    // length 2, which is below 0x80 and is rejected.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;  // overlong or invalid
    if (c >= 0x10000) {
      // The remaining 20 bits are split in two: 0x1F600 leaves 0xF600, whose upper part 0x3D and
      // lower part 0x200 give 0xD83D 0xDE00.
      c -= 0x10000;
      r.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  out = std::move(r);
  return true;
}

}  // namespace emu
