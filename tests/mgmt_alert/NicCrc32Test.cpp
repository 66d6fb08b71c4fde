// NicNvramCrc32: pure computation, tested without any platform. The reference
// is zlib's crc32 (IEEE 802.3) over the byte stream in which every dword
// contributes its bytes most significant first.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "NicCrc32.h"

namespace {

// The controller's view: dwords as the data register carries them, laid out
// in memory least significant byte first (as the driver's buffer holds them).
std::vector<uint8_t> dwordsInMemory(const std::vector<uint32_t> &dwords) {
  std::vector<uint8_t> out(dwords.size() * 4);
  std::memcpy(out.data(), dwords.data(), out.size());
  return out;
}

uint32_t zlibCrcMostSignificantFirst(const std::vector<uint32_t> &dwords) {
  std::vector<Bytef> stream;
  for (uint32_t d : dwords) {
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<Bytef>(d >> shift));
  }
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), stream.data(), static_cast<uInt>(stream.size())));
}

uint32_t driverCrc(const std::vector<uint8_t> &bytes) {
  return ~NicNvramCrc32(bytes.data(), bytes.size(), 0xFFFFFFFFu);
}

TEST(NicNvramCrc32, FourZeroBytesGiveTheStandardValue) {
  // CRC-32/ISO-HDLC of four zero bytes is 0x2144DF1C (standard catalogue value).
  EXPECT_EQ(driverCrc(dwordsInMemory({0x00000000u})), 0x2144DF1Cu);
}

TEST(NicNvramCrc32, DwordContributesMostSignificantByteFirst) {
  // A dword read as 0x11223344 is the stream 11 22 33 44.
  const Bytef stream[] = {0x11, 0x22, 0x33, 0x44};
  uint32_t expected = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), stream, sizeof stream));
  EXPECT_EQ(driverCrc(dwordsInMemory({0x11223344u})), expected);
  EXPECT_NE(driverCrc(dwordsInMemory({0x44332211u})), expected);
}

TEST(NicNvramCrc32, MatchesZlibOverRandomNvramImages) {
  std::mt19937 rng(0x5EED1234u);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<uint32_t> image(34);  // the 136 bytes the controller guards
    for (auto &d : image) d = rng();
    EXPECT_EQ(driverCrc(dwordsInMemory(image)), zlibCrcMostSignificantFirst(image));
  }
}

TEST(NicNvramCrc32, ContinuesFromAGivenRegister) {
  std::vector<uint32_t> image = {0xDEADBEEFu, 0x00C0FFEEu, 0x12345678u, 0x9ABCDEF0u};
  auto bytes = dwordsInMemory(image);
  uint32_t firstHalf = NicNvramCrc32(bytes.data(), 8, 0xFFFFFFFFu);
  EXPECT_EQ(~NicNvramCrc32(bytes.data() + 8, 8, firstHalf), zlibCrcMostSignificantFirst(image));
}

TEST(NicNvramCrc32, IgnoresATrailingPartialDword) {
  // Only whole dwords are taken: a partial group would need bytes past the end.
  auto bytes = dwordsInMemory({0x01020304u, 0x05060708u});
  EXPECT_EQ(NicNvramCrc32(bytes.data(), 6, 0xFFFFFFFFu), NicNvramCrc32(bytes.data(), 4, 0xFFFFFFFFu));
  EXPECT_EQ(NicNvramCrc32(bytes.data(), 0, 0x12345678u), 0x12345678u);
}

}  // namespace
