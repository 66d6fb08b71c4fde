// Sections, FFS files and volumes: sizes, alignment, both file checksums and
// the volume header checksum as a reader checks them, and the erase polarity.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "Ffs.h"
#include "VolumeEdit.h"
#include "emu/Guid.h"

using namespace fwpack;

namespace {

// All sixteen bytes differ, so a swapped or misplaced byte in the stored name cannot go unnoticed.
constexpr EFI_GUID kName = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}};

// Adds in unsigned int and keeps the low byte, which equals the sum modulo 256 that the FFS
// checksums are defined on.
uint8_t sum8(std::span<const uint8_t> b) { return static_cast<uint8_t>(std::accumulate(b.begin(), b.end(), 0u)); }

TEST(Sections, SizeIncludesTheHeaderAndStringsAreNulTerminatedUcs2) {
  Bytes body = {1, 2, 3};
  // The header is a 24-bit little-endian size followed by the type, so three body bytes give 4 + 3
  // = 7. "Ab" gives 4 + 2 * 2 + 2 for the terminator = 10, and a version section also has a 16-bit
  // build number before its string.
  EXPECT_EQ(makeSection(SectionPe32, body), (Bytes{7, 0, 0, 0x10, 1, 2, 3}));
  EXPECT_EQ(makeUserInterfaceSection("Ab"), (Bytes{10, 0, 0, 0x15, 'A', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(makeVersionSection(0x0102, "1"), (Bytes{10, 0, 0, 0x14, 0x02, 0x01, '1', 0, 0, 0}));
}

TEST(Sections, WhatDoesNotFitIsRefused) {
  // One byte over the limit is refused and the exact limit on the next line is accepted, which
  // pins the boundary. An empty result is how these builders report a refusal.
  EXPECT_TRUE(makeSection(SectionPe32, Bytes(kMaxSectionSize - kSectionHeaderSize + 1)).empty());
  EXPECT_FALSE(makeSection(SectionPe32, Bytes(kMaxSectionSize - kSectionHeaderSize)).empty());
  // The UTF-8 bytes of a non-ASCII letter are refused instead of being widened into wrong
  // characters, and so is a control character in a version string.
  EXPECT_TRUE(makeUserInterfaceSection("caf\xC3\xA9").empty());
  EXPECT_TRUE(makeVersionSection(1, "1.0\n").empty());
}

// A size of 0xFFFFFF in the 3-byte field says "the size follows": the one
// section that would need exactly it takes the extended-size header, and reads
// back as one section holding the body.
TEST(Sections, TheLargestSectionTakesTheExtendedSizeHeader) {
  Bytes body(kMaxSectionSize - kSectionHeaderSize, 0x5A);
  Bytes s = makeSection(SectionPe32, body);
  ASSERT_EQ(s.size(), body.size() + 8);
  EXPECT_EQ(getLe(s, 0, 3), 0xFFFFFFu);
  EXPECT_EQ(s[3], SectionPe32);
  EXPECT_EQ(getLe(s, 4, 4), body.size() + 8);
  auto sections = walkSections(s);
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].headerSize, 8u);
  EXPECT_EQ((*sections)[0].size, s.size());
}

TEST(FfsFile, HeaderChecksumsStateAndSectionAlignment) {
  // A 5-byte section, then one that must start on the next 4-byte boundary.
  Bytes first = makeSection(SectionDxeDepex, Bytes{0x06});
  Bytes second = makeSection(SectionPe32, Bytes{'M', 'Z', 0, 0});
  Bytes f = makeFfsFile(kName, FileTypeDriver, {first, second});
  // 24 header bytes, the 5-byte section padded to 8, then the 8-byte section: 40 in all.
  ASSERT_EQ(f.size(), 24u + 8 + 8);
  FfsHeader h = readFfsHeader(f);
  EXPECT_TRUE(h.name == kName);
  EXPECT_EQ(h.type, FileTypeDriver);
  EXPECT_EQ(h.attributes, kFfsAttribChecksum);
  EXPECT_EQ(h.size, f.size());
  EXPECT_EQ(h.state, kFfsStateValid);
  EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 29), first);
  EXPECT_EQ(Bytes(f.begin() + 29, f.begin() + 32), (Bytes{0, 0, 0})) << "zero padding between sections";
  EXPECT_EQ(Bytes(f.begin() + 32, f.end()), second);

  // Header: sums to 0 with the file checksum and the state taken as 0.
  Bytes header(f.begin(), f.begin() + 24);
  // Byte 17 is the file checksum and byte 23 the state. Byte 16, the header checksum, stays in the
  // sum because it is what brings the total to 0.
  header[17] = header[23] = 0;
  EXPECT_EQ(sum8(header), 0);
  // Data: the file checksum makes the data sum to 0.
  EXPECT_EQ(static_cast<uint8_t>(sum8(std::span(f).subspan(24)) + f[17]), 0);
  EXPECT_TRUE(ffsChecksumsValid(f));
}

TEST(FfsFile, AnyChangedByteOutsideTheStateBreaksAChecksum) {
  Bytes f = makeFfsFile(kName, FileTypeDriver, {makeSection(SectionPe32, Bytes{'M', 'Z', 1, 2, 3})});
  for (size_t i = 0; i < f.size(); ++i) {
    Bytes damaged = f;
    damaged[i] ^= 0x10;
    // Flipping one bit moves an 8-bit sum by 16, never by a multiple of 256, so each damaged byte
    // must show. The state at offset 23 is the exception: it is left out of the checksums.
    EXPECT_EQ(ffsChecksumsValid(damaged), i == 23) << "byte " << i;
  }
}

TEST(FirmwareVolume, HeaderBlockMapFilesAndFreeSpace) {
  // 24 + 4 + 13 bytes starting at 0x48 end off an 8-byte boundary, so the second file starts at
  // 0x78 after a gap that the last check below inspects.
  Bytes a = makeFfsFile(kName, FileTypeDriver, {makeSection(SectionPe32, Bytes(13, 0x42))});
  EFI_GUID otherName = kName;
  otherName.Data1 = 0x55;
  Bytes b = makeFfsFile(otherName, FileTypeDriver, {makeSection(SectionPe32, Bytes(3, 0x43))});
  Bytes fv = makeFirmwareVolume({a, b}, 0x2000);
  ASSERT_EQ(fv.size(), 0x2000u);

  EXPECT_TRUE(std::all_of(fv.begin(), fv.begin() + 16, [](uint8_t x) { return x == 0; }));
  EXPECT_TRUE(getGuid(fv, 16) == kFfs2FileSystemGuid);
  EXPECT_EQ(getLe(fv, 32, 8), 0x2000u);
  EXPECT_EQ(getLe(fv, 40, 4), 0x4856465Fu);
  EXPECT_EQ(getLe(fv, 44, 4), kOvmfFvAttributes);
  // Header length: 56 fixed bytes, one 8-byte block map entry and the 8-byte zero entry that ends
  // the map, 72 in all.
  EXPECT_EQ(getLe(fv, 48, 2), 0x48u);
  EXPECT_EQ(fv[55], 2) << "revision";
  EXPECT_EQ(getLe(fv, 56, 4), 2u) << "two 4 KiB blocks";
  EXPECT_EQ(getLe(fv, 60, 4), 0x1000u);
  EXPECT_EQ(getLe(fv, 64, 8), 0u) << "block map end";
  uint16_t sum = 0;
  // The stored checksum is itself one of the 36 words, so an intact header wraps to exactly 0.
  for (size_t i = 0; i < 0x48; i += 2) sum = static_cast<uint16_t>(sum + getLe(fv, i, 2));
  EXPECT_EQ(sum, 0);

  std::optional<VolumeInfo> info = readVolumeHeader(fv);
  ASSERT_TRUE(info);
  // Erased bits read as 1 in this volume. That is why free space and gaps hold 0xFF and why each
  // file's state byte is stored inverted.
  EXPECT_TRUE(info->erasePolarity);
  FileWalk w = walkFiles(fv, *info);
  ASSERT_EQ(w.error, "");
  ASSERT_EQ(w.files.size(), 2u);
  EXPECT_EQ(w.files[0].offset, 0x48u);
  EXPECT_EQ(w.files[1].offset, alignUp(0x48 + a.size(), 8));
  EXPECT_EQ(fv[w.files[0].offset + 23], static_cast<uint8_t>(~kFfsStateValid)) << "state stored inverted";
  EXPECT_TRUE(
      std::all_of(fv.begin() + static_cast<ptrdiff_t>(w.freeOffset), fv.end(), [](uint8_t x) { return x == 0xFF; }));
  EXPECT_TRUE(std::all_of(fv.begin() + 0x48 + static_cast<ptrdiff_t>(a.size()),
                          fv.begin() + static_cast<ptrdiff_t>(w.files[1].offset), [](uint8_t x) { return x == 0xFF; }))
      << "alignment gap erased";
}

TEST(FirmwareVolume, RefusalsAndADamagedHeader) {
  Bytes a = makeFfsFile(kName, FileTypeDriver, {makeSection(SectionPe32, Bytes(0x1000, 1))});
  // The body alone is 0x1000 bytes, so with the headers it cannot fit in a single 4 KiB block.
  EXPECT_TRUE(makeFirmwareVolume({a}, 0x1000).empty()) << "does not fit";
  EXPECT_TRUE(makeFirmwareVolume({a}, 0x2100).empty()) << "not whole blocks";
  EXPECT_TRUE(makeFirmwareVolume({}, 0).empty());
  Bytes fv = makeFirmwareVolume({a}, 0x2000);
  ASSERT_FALSE(fv.empty());
  // One byte each from the file system GUID, the volume length, the attributes and the block
  // count. Each flip also upsets the header sum, so this does not tell which check refuses.
  for (size_t i : {16u, 33u, 44u, 56u}) {
    Bytes damaged = fv;
    damaged[i] ^= 1;
    EXPECT_FALSE(readVolumeHeader(damaged)) << "header byte " << i;
  }
  // The header is intact here but claims 0x2000 bytes when only 0x1000 are given.
  EXPECT_FALSE(readVolumeHeader(std::span(fv).first(0x1000))) << "longer than the bytes";
}

TEST(Sections, WalkFindsEachSectionAtItsAlignedOffset) {
  Bytes data = makeSection(SectionDxeDepex, Bytes{0x06});
  // Pads the 5-byte first section to the 4-byte boundary where the next one has to start.
  data.resize(8, 0);
  Bytes pe = makeSection(SectionPe32, Bytes(6, 1));
  data.insert(data.end(), pe.begin(), pe.end());
  auto sections = walkSections(data);
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ((*sections)[1].offset, 8u);
  EXPECT_EQ((*sections)[1].type, SectionPe32);
  // The second section now claims 64 bytes from offset 8 while the data ends at 18. The whole walk
  // must fail, not return the first section alone.
  data[8] = 0x40;  // a size running past the end
  EXPECT_FALSE(walkSections(data));
}

// The walk of a built volume at its very end: a size that reaches the end
// exactly holds, one byte more is a bad size; a large-file header needs its 32
// bytes; fewer than a header's bytes left end the files.
struct VolumeEndCase {
  const char *name;
  size_t firstSize;        // the first file's size field
  uint8_t tailAttributes;  // of a header of zeros written where the first file ends; 0xFF: none
  const char *error;
  size_t files, freeOffset;
};

class FileWalkAtTheVolumeEnd : public ::testing::TestWithParam<VolumeEndCase> {};

TEST_P(FileWalkAtTheVolumeEnd, EveryFramingGivesItsOutcome) {
  const auto &c = GetParam();
  Bytes fv = makeFirmwareVolume({makeFfsFile(kName, FileTypeDriver, {makeSection(SectionPe32, Bytes(8, 1))})}, 0x1000);
  ASSERT_EQ(fv.size(), 0x1000u);
  setLe(fv, 0x48 + 20, c.firstSize, 3);
  if (c.tailAttributes != 0xFF && 0x48 + c.firstSize < fv.size()) {
    std::fill(fv.begin() + static_cast<ptrdiff_t>(0x48 + c.firstSize), fv.end(), 0x00);
    if (0x48 + c.firstSize + 19 < fv.size()) fv[0x48 + c.firstSize + 19] = c.tailAttributes;
  }
  std::optional<VolumeInfo> info = readVolumeHeader(fv);
  ASSERT_TRUE(info);
  FileWalk w = walkFiles(fv, *info);
  EXPECT_EQ(w.error, c.error);
  EXPECT_EQ(w.files.size(), c.files);
  if (*c.error == 0) EXPECT_EQ(w.freeOffset, c.freeOffset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileWalkAtTheVolumeEnd,
    ::testing::Values(
        VolumeEndCase{"ToTheEnd", 0x1000 - 0x48, 0xFF, "", 1, 0x1000},
        VolumeEndCase{"OneBytePastTheEnd", 0x1000 - 0x48 + 1, 0xFF, "file at 0x48 has a bad size", 0, 0},
        VolumeEndCase{"BelowTheHeader", 23, 0xFF, "file at 0x48 has a bad size", 0, 0},
        VolumeEndCase{"LargeHeaderCutShort", 0x1000 - 0x48 - 24, 0x01, "file header at 0xFE8 is cut short", 1, 0},
        VolumeEndCase{"LargeHeaderWithNoSizeRoom", 0x1000 - 0x48 - 32, 0x01, "file at 0xFE0 has a bad size", 1, 0},
        VolumeEndCase{"LessThanAHeaderLeft", 0x1000 - 0x48 - 16, 0x00, "", 1, 0x1000 - 16}),
    [](const auto &info) { return std::string(info.param.name); });

// Sections at the end of the bytes walked: exactly to the end holds; a byte
// past it, or a header (plain or extended) that does not fit, is no list.
TEST(Sections, WalkAtTheEndOfTheBytes) {
  struct Case {
    const char *name;
    Bytes bytes;
    size_t sections;  // 0: no list
  };
  const Case cases[] = {
      {"ToTheEnd", {5, 0, 0, 0x10, 1, 0, 0, 0, 4, 0, 0, 0x15}, 2},
      {"OneBytePast", {5, 0, 0, 0x10, 1, 0, 0, 0, 5, 0, 0, 0x15}, 0},
      {"HeaderCutShort", {5, 0, 0, 0x10, 1, 0, 0, 0, 4, 0, 0}, 0},
      {"ExtendedToTheEnd", {0xFF, 0xFF, 0xFF, 0x10, 9, 0, 0, 0, 7}, 1},
      {"ExtendedOneBytePast", {0xFF, 0xFF, 0xFF, 0x10, 10, 0, 0, 0, 7}, 0},
      {"ExtendedHeaderCutShort", {0xFF, 0xFF, 0xFF, 0x10, 9, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    auto sections = walkSections(c.bytes);
    EXPECT_EQ(sections.has_value(), c.sections != 0) << c.name;
    if (sections) EXPECT_EQ(sections->size(), c.sections) << c.name;
  }
}

}  // namespace
