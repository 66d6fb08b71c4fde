// The system-tag packing and the EUI-64 assembly, with no platform: the
// driver's own SystemTag.cpp is linked in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "SystemTag.h"

namespace {

// The seven tag bytes of a text (bytes past its end are 0).
struct Tag {
  explicit Tag(const std::string &text) { std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes)); }
  UINT8 bytes[8] = {};
};

struct CharCase {
  char c;
  UINT32 value;
};

// Each range of the character table at its edges; the values are c - k with
// k = 0x30, 0x38, 0x39, 0x3A, 0x3B, 0x3C by range, on 32 bits.
TEST(SystemTagChar, ValueOfEveryCharacterClass) {
  const CharCase cases[] = {{'0', 0},
                            {'9', 9},
                            {'A', 17},
                            {'B', 10},
                            {'D', 12},
                            {'E', 13},
                            {'F', 13},
                            {'H', 15},
                            {'I', 16},
                            {'J', 16},
                            {'N', 20},
                            {'O', 21},
                            {'P', 21},
                            {'T', 25},
                            {'U', 26},
                            {'V', 26},
                            {'Z', 30},
                            {'[', 31},
                            // Below '0': negative, as two's complement.
                            {'*', 0xFFFFFFFAu},
                            {' ', 0xFFFFFFF0u},
                            {'\0', 0xFFFFFFD0u},
                            // Above '[': no upper limit.
                            {'\xFF', 0xC3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("character 0x") + std::to_string(static_cast<UINT8>(c.c)));
    EXPECT_EQ(SystemTagCharValue(static_cast<UINT8>(c.c)), c.value);
  }
}

struct PackCase {
  const char *name;
  const char *tag;
  UINT32 packed;
};

// Expected values: V6 + V5<<5 + V4<<10 + V3<<15 + V2<<20 + (V1 & 3)<<25 for
// values 0-31; for characters below '0' worked through the accumulator by
// hand (the wrapped value fills every bit above it, bits 31..27 excepted).
TEST(SystemTagPack, PacksCharactersOneToSix) {
  const PackCase cases[] = {
      {"digits 2-7", "1234567", 0x043214C7},
      {"consonants C D F G H J (C keeps 11b)", "1CDFGHJ", 0x06C6B9F0},
      {"all Z", "1ZZZZZZ", 0x05EF7BDE},
      {"all [ (the largest)", "1[[[[[[", 0x07FFFFFF},
      {"all 0", "X000000", 0},
      {"character 0 plays no part", "Z234567", 0x043214C7},
      {"space in position 1 (low bits 00b)", "0 00000", 0},
      {"space in position 4", "0000 00", 0x07FFC000},
      {"space in position 5", "00000 0", 0x07FFFE00},
      {"space in position 6", "000000 ", 0x07FFFFF0},
      {"NUL padding after two characters", "12", 0x07FFFFD0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Tag tag(c.tag);
    UINT32 packed = PackSystemTag(tag.bytes);
    EXPECT_EQ(packed, c.packed);
    EXPECT_EQ(packed >> 27, 0u);
  }
}

struct EuiCase {
  const char *name;
  const char *tag;
  UINT64 eui;
};

TEST(SystemTagEui64, AssemblesCharacterZeroConstantAndPackedField) {
  constexpr UINT16 kCompany = 0x5A17;
  const EuiCase cases[] = {
      {"tag 1234567: 0x31 on top", "1234567", 0x315A1700043214C7ull},
      {"* in position 0 becomes [", "*234567", 0x5B5A1700043214C7ull},
      {"* in positions 1-6 count as [", "1******", 0x315A170007FFFFFFull},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Tag tag(c.tag);
    EXPECT_EQ(SystemTagToEui64(tag.bytes, kCompany), c.eui);
  }
}

TEST(SystemTagEui64, StarReplacedInPlaceOnlyInFirstSeven) {
  UINT8 tag[9] = {'*', '*', '2', '3', '4', '5', '*', '*', 0};
  SystemTagToEui64(tag, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(tag)), "[[2345[*");
}

TEST(SystemTagEui64, CharacterOneKeepsOnlyItsLowTwoBits) {
  // F = 13 = 01101b, B = 10 = 01010b: bits 26..25 hold 01b against 10b.
  Tag f("1F34567"), b("1B34567"), g("1G34567");
  UINT64 euiF = SystemTagToEui64(f.bytes, 0x5A17);
  UINT64 euiB = SystemTagToEui64(b.bytes, 0x5A17);
  EXPECT_EQ(euiF ^ euiB, 0x06000000ull);
  EXPECT_EQ((euiF >> 25) & 3, 1u);
  EXPECT_EQ((euiB >> 25) & 3, 2u);
  // G = 14 = 01110b agrees with B in its low two bits.
  EXPECT_EQ(SystemTagToEui64(g.bytes, 0x5A17), euiB);
}

}  // namespace
