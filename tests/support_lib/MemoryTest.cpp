// Memory primitives: signed comparison, overlap-correct copy, fills, GUIDs,
// string length. These need no firmware tables.
#include <cstring>
#include <numeric>

#include "FakeFirmware.h"

namespace {

// Two exactly-sized blocks so that ASan sees an 8-byte compare reading past the
// length; `off` shifts the start to try every alignment.
struct Pair {
  Pair(size_t offA, size_t offB, size_t length)
      : a(std::vector<uint8_t>(offA + length, 0x5C)),
        b(std::vector<uint8_t>(offB + length, 0x5C)),
        pa(a.data() + offA),
        pb(b.data() + offB) {}
  ExactBytes a, b;
  uint8_t *pa, *pb;
};

TEST(LibCompareMem, ByteAsSignedValues) {
  // 0x80 is -128 and 0x01 is 1 as signed bytes: -128 - 1 = -129.
  const uint8_t a[] = {0x80}, b[] = {0x01};
  EXPECT_EQ(LibCompareMem(a, b, 1), -129);
  EXPECT_EQ(LibCompareMem(b, a, 1), 129);
}

TEST(LibCompareMem, FirstDifferenceAtEveryAlignmentAndPosition) {
  struct Values {
    uint8_t a, b;
    INTN expected;  // (INT8)a - (INT8)b
  } values[] = {{0x80, 0x01, -129}, {0x01, 0x80, 129}, {0xFF, 0x01, -2}, {0x7F, 0x80, 255}, {0x10, 0x20, -16}};
  const size_t kLength = 32;
  for (size_t offA = 0; offA < 8; ++offA) {
    for (size_t offB = 0; offB < 8; ++offB) {
      for (size_t at : {0, 1, 7, 8, 13, 16, 31}) {
        for (const auto &v : values) {
          SCOPED_TRACE(testing::Message() << "offsets " << offA << "/" << offB << ", byte " << at << ", 0x" << std::hex
                                          << int(v.a) << " vs 0x" << int(v.b));
          Pair p(offA, offB, kLength);
          p.pa[at] = v.a;
          p.pb[at] = v.b;
          // A later difference in the same word must not win.
          if (at + 1 < kLength) p.pa[at + 1] = 0x00, p.pb[at + 1] = 0x7F;
          EXPECT_EQ(LibCompareMem(p.pa, p.pb, kLength), v.expected);
          // Bytes past the length are not compared.
          EXPECT_EQ(LibCompareMem(p.pa, p.pb, at), 0);
        }
      }
    }
  }
}

TEST(LibCompareMem, EqualOrEmptyIsZero) {
  for (size_t off = 0; off < 8; ++off) {
    SCOPED_TRACE(off);
    Pair p(off, off, 29);
    EXPECT_EQ(LibCompareMem(p.pa, p.pb, 29), 0);
    EXPECT_EQ(LibCompareMem(p.pa, p.pa, 29), 0);
  }
  const uint8_t a[] = {1}, b[] = {2};
  EXPECT_EQ(LibCompareMem(a, b, 0), 0);
}

// Destination one byte above the source over 10 bytes: every byte moves up one.
TEST(LibCopyMem, OverlapDestinationOneAboveSource) {
  uint8_t buf[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  LibCopyMem(buf + 1, buf, 10);
  const uint8_t expected[12] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
  EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
}

TEST(LibCopyMem, AnyPlacementActsAsCopyThroughABuffer) {
  struct Case {
    const char *name;
    size_t src, dst, length;
  } cases[] = {
      {"disjoint, destination above", 0, 20, 10},
      {"disjoint, destination below", 20, 0, 10},
      {"adjacent above", 0, 10, 10},
      {"overlap, destination 9 above", 0, 9, 10},
      {"overlap, destination 1 below", 5, 4, 10},
      {"overlap, destination 9 below", 9, 0, 10},
      {"same address", 4, 4, 10},
      {"length 0", 0, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buf[32], expected[32];
    std::iota(buf, buf + 32, 100);
    std::memcpy(expected, buf, sizeof buf);
    std::vector<uint8_t> tmp(buf + c.src, buf + c.src + c.length);
    std::copy(tmp.begin(), tmp.end(), expected + c.dst);
    LibCopyMem(buf + c.dst, buf + c.src, c.length);
    EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
  }
}

TEST(LibSetMem, FillsLengthBytesWithValue) {
  uint8_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  LibSetMem(buf + 1, 5, 0xAB);  // length comes before the value
  const uint8_t expected[8] = {1, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 1, 1};
  EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
}

TEST(LibZeroMem, ZeroesLengthBytesAndNothingForZero) {
  uint8_t buf[4] = {9, 9, 9, 9};
  LibZeroMem(buf, 0);
  EXPECT_EQ(buf[0], 9);
  LibZeroMem(buf, 3);
  const uint8_t expected[4] = {0, 0, 0, 9};
  EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
}

TEST(LibCompareGuid, EqualOnlyWhenAllSixteenBytesMatch) {
  const EFI_GUID a = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_GUID b = a;
  EXPECT_TRUE(LibCompareGuid(&a, &b));
  b.Data4[7] ^= 1;
  EXPECT_FALSE(LibCompareGuid(&a, &b));
  b = a;
  b.Data1 ^= 1;
  EXPECT_FALSE(LibCompareGuid(&a, &b));
}

TEST(LibStrLen, CountsCharactersBeforeTheTerminator) {
  EXPECT_EQ(LibStrLen(u""), 0u);
  EXPECT_EQ(LibStrLen(u"Setup"), 5u);
  EXPECT_EQ(LibStrLen(u"AsfForcePushErrorPET"), 20u);
  EXPECT_EQ(LibStrLen(nullptr), 0u);
}

}  // namespace
