// The firmware volume read as a DXE core reads one: a volume built from its
// files gives each section back, and every kind of broken framing (volume
// header, block map, file headers, states, checksums, alignment, section
// sizes) gives a defined status, never a read outside the image. The table
// changes bytes of a good image; refreshChecksums puts the checksums right
// again where a case wants to reach past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "PlatformTest.h"
#include "models/FirmwareVolume.h"
#include "models/FvImage.h"
#include "models/FvWalk.h"

namespace {

using namespace emu::fv;

constexpr EFI_GUID kFirst = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kWanted = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr uint8_t kRaw = 0x19, kUi = 0x15;

// Where the parts of the standard image lie.
constexpr size_t kHeaderLength = kHeaderFixed + 2 * kBlockMapEntry;  // 0x48
constexpr size_t kFirstFile = kHeaderLength;                         // 8-aligned already
const std::vector<uint8_t> kFirstBody(21, 0x5A);                     // 24 + 4 + 21 = 49 bytes
constexpr size_t kWantedFile = kFirstFile + 56;                      // after 49 bytes, 8-aligned
constexpr size_t kWantedData = kWantedFile + kFileHeader;
const std::vector<uint8_t> kRawBody = {'T', 'C', 'G', '1', '6', 0x00, 0xFF};

// Two files: the first with one raw section; the one the reads name, with a
// user-interface section and two raw sections.
std::vector<uint8_t> standard() {
  return buildFvImage({{.name = kFirst, .sections = {{kRaw, kFirstBody}}},
                       {.name = kWanted,
                        .attributes = kAttribChecksum,
                        .sections = {{kUi, {'T', 0, 0, 0}}, {kRaw, kRawBody}, {kRaw, {0x42}}}}});
}

void put(std::vector<uint8_t> &b, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct FramingCase {
  const char *name;
  std::function<void(std::vector<uint8_t> &)> change;
  bool refresh;  // checksums set again after the change
  EFI_STATUS status;
  uint8_t sectionType = kRaw;
  size_t instance = 0;
  std::vector<uint8_t> body = kRawBody;  // on EFI_SUCCESS
};

class FvFraming : public PlatformTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FvFraming, ReadSectionGivesADefinedStatus) {
  const auto &c = GetParam();
  auto image = standard();
  c.change(image);
  if (c.refresh) refreshChecksums(image);
  auto &fv = platform.add<emu::FirmwareVolume>();
  // The bytes in a block of their own, so that a read past them is reported at once.
  fv.setImage(image);
  VOID *buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 7;
  EFI_STATUS st = fv.protocol()->ReadSection(fv.protocol(), &kWanted, c.sectionType, c.instance, &buffer, &size, &auth);
  EXPECT_EQ(st, c.status) << std::hex << st;
  if (c.status == EFI_SUCCESS) {
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size), c.body);
    EXPECT_EQ(auth, 0u);
  } else {
    EXPECT_EQ(buffer, nullptr);
  }
  auto reads = platform.trace().ofKind("fv.read-section");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]->data()["status"], emu::statusName(c.status));
}

const EFI_STATUS kCorrupt = EFI_VOLUME_CORRUPTED;

INSTANTIATE_TEST_SUITE_P(
    Cases, FvFraming,
    ::testing::Values(
        FramingCase{"AsBuilt", [](auto &) {}, false, EFI_SUCCESS},
        FramingCase{"SecondRawSection", [](auto &) {}, false, EFI_SUCCESS, kRaw, 1, {0x42}},
        FramingCase{"ThirdRawSectionAbsent", [](auto &) {}, false, EFI_NOT_FOUND, kRaw, 2},
        FramingCase{"OtherSectionType", [](auto &) {}, false, EFI_SUCCESS, kUi, 0, {'T', 0, 0, 0}},
        FramingCase{"NoSectionOfType", [](auto &) {}, false, EFI_NOT_FOUND, 0x10},
        // The volume header.
        FramingCase{"Truncated", [](auto &b) { b.resize(kHeaderFixed); }, false, kCorrupt},
        FramingCase{"Empty", [](auto &b) { b.clear(); }, false, kCorrupt},
        FramingCase{"Signature", [](auto &b) { b[kOffSignature] = 'X'; }, true, kCorrupt},
        FramingCase{"HeaderChecksum", [](auto &b) { b[kOffChecksum] ^= 1; }, false, kCorrupt},
        FramingCase{"UnknownFileSystem", [](auto &b) { b[kOffFileSystem] ^= 1; }, true, kCorrupt},
        FramingCase{"LengthPastImage", [](auto &b) { put(b, kOffLength, b.size() + 0x1000, 8); }, true, kCorrupt},
        FramingCase{"LengthHuge", [](auto &b) { put(b, kOffLength, ~0ull, 8); }, true, kCorrupt},
        FramingCase{"HeaderLengthOdd", [](auto &b) { put(b, kOffHeaderLength, kHeaderLength + 1, 2); }, true, kCorrupt},
        FramingCase{"HeaderLengthShort", [](auto &b) { put(b, kOffHeaderLength, kHeaderFixed, 2); }, true, kCorrupt},
        FramingCase{"HeaderLengthPastVolume", [](auto &b) { put(b, kOffHeaderLength, 0xFFFE, 2); }, true, kCorrupt},
        FramingCase{"BlockMapUnended", [](auto &b) { put(b, kHeaderFixed + kBlockMapEntry, 1, 4); }, true, kCorrupt},
        FramingCase{"BlockMapShort", [](auto &b) { put(b, kHeaderFixed + 4, 0x800, 4); }, true, kCorrupt},
        FramingCase{"BlockMapOverflows",
                    [](auto &b) {
                      put(b, kHeaderFixed, 0xFFFFFFFF, 4);
                      put(b, kHeaderFixed + 4, 0xFFFFFFFF, 4);
                    },
                    true, kCorrupt},
        FramingCase{"ExtHeaderPastVolume", [](auto &b) { put(b, kOffExtHeader, 0xFFF0, 2); }, true, kCorrupt},
        // The files before the one named.
        FramingCase{"FileSizeBelowHeader", [](auto &b) { put(b, kFirstFile + kOffSize, 23, 3); }, true, kCorrupt},
        FramingCase{"FileSizePastVolume", [](auto &b) { put(b, kFirstFile + kOffSize, 0xFFFFF0, 3); }, true, kCorrupt},
        FramingCase{"FileHeaderChecksum", [](auto &b) { b[kFirstFile + kOffHeaderSum] ^= 1; }, false, kCorrupt},
        FramingCase{"FixedChecksumNotAA", [](auto &b) { b[kFirstFile + kOffFileSum] = 0; }, false, kCorrupt},
        // The raw section's body starts at byte 12 of the named file's data (after the
        // 8-byte user-interface section and the raw section's header).
        FramingCase{"DataChecksum", [](auto &b) { b[kWantedData + 12] = 'U'; }, false, kCorrupt},
        FramingCase{"DataChecksumRefreshed", [](auto &b) { b[kWantedData + 12] = 'U'; }, true, EFI_SUCCESS, kRaw, 0,
                    {'U', 'C', 'G', '1', '6', 0x00, 0xFF}},
        FramingCase{"LargeFileInFfs2", [](auto &b) { b[kFirstFile + kOffFileAttributes] |= kAttribLargeFile; }, true,
                    kCorrupt},
        // The first file's data lies at 0x60: 16-byte aligned, not 128.
        FramingCase{"AlignedData", [](auto &b) { b[kFirstFile + kOffFileAttributes] |= 1 << 3; }, true, EFI_SUCCESS},
        FramingCase{"MisalignedData", [](auto &b) { b[kFirstFile + kOffFileAttributes] |= 2 << 3; }, true, kCorrupt},
        // States (stored inverted: erase polarity 1).
        FramingCase{"WantedDeleted", [](auto &b) { b[kWantedFile + kOffState] = static_cast<uint8_t>(~0x17); }, false,
                    EFI_NOT_FOUND},
        FramingCase{"WantedMarkedForUpdate", [](auto &b) { b[kWantedFile + kOffState] = static_cast<uint8_t>(~0x0F); },
                    false, EFI_SUCCESS},
        FramingCase{"WantedHeaderOnly", [](auto &b) { b[kWantedFile + kOffState] = static_cast<uint8_t>(~0x03); },
                    false, EFI_NOT_FOUND},
        // A header under construction is skipped by its 24 bytes: the walk then meets the
        // rest of that file as framing.
        FramingCase{"FirstUnderConstruction", [](auto &b) { b[kFirstFile + kOffState] = static_cast<uint8_t>(~0x01); },
                    false, kCorrupt},
        FramingCase{"FirstDeleted", [](auto &b) { b[kFirstFile + kOffState] = static_cast<uint8_t>(~0x17); }, false,
                    EFI_SUCCESS},
        FramingCase{"FirstErasedEndsTheFiles", [](auto &b) { std::memset(&b[kFirstFile], 0xFF, kFileHeader); },
                    false, EFI_NOT_FOUND},
        FramingCase{"WantedIsPad", [](auto &b) { b[kWantedFile + kOffType] = kFileTypePad; }, true, EFI_NOT_FOUND},
        FramingCase{"FirstRenamedToWanted", [](auto &b) { std::memcpy(&b[kFirstFile], &kWanted, 16); }, true,
                    EFI_SUCCESS, kRaw, 0, kFirstBody},
        FramingCase{"PolarityZero",
                    [](auto &b) {
                      put(b, kOffAttributes, kAttributes & ~kErasePolarity, 4);
                      b[kFirstFile + kOffState] = 0x07;
                      b[kWantedFile + kOffState] = 0x07;
                      // Free space in polarity 0 reads as zeros.
                      std::memset(&b[kWantedFile + 0x60], 0, b.size() - kWantedFile - 0x60);
                    },
                    true, EFI_SUCCESS},
        // The named file's sections.
        FramingCase{"SectionSizeBelowHeader", [](auto &b) { put(b, kWantedData, 3, 3); }, true, kCorrupt},
        FramingCase{"SectionSizePastFile", [](auto &b) { put(b, kWantedData, 0x1000, 3); }, true, kCorrupt},
        FramingCase{"ExtendedSectionPastFile", [](auto &b) { put(b, kWantedData, kSectionSizeExtended, 3); }, true,
                    kCorrupt},
        FramingCase{"SectionSizeZero", [](auto &b) { put(b, kWantedData, 0, 3); }, true, kCorrupt},
        // Sizes at the very end: what reaches it exactly holds, a byte more does not.
        FramingCase{"FirstFileToTheVolumeEnd", [](auto &b) { put(b, kFirstFile + kOffSize, b.size() - kFirstFile, 3); },
                    true, EFI_NOT_FOUND},
        FramingCase{"FirstFileOneBytePastVolume",
                    [](auto &b) { put(b, kFirstFile + kOffSize, b.size() - kFirstFile + 1, 3); }, true, kCorrupt},
        // The last raw section (5 bytes at data offset 20) ends the file; one byte longer it runs past.
        FramingCase{"LastSectionOneBytePastFile", [](auto &b) { put(b, kWantedData + 20, 6, 3); }, true, kCorrupt,
                    kRaw, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// A large file (FFS3, 32-byte header) and a section with the extended size
// header are read as the smaller ones are.
TEST_F(PlatformTest, LargeFileAndExtendedSectionHeaders) {
  std::vector<uint8_t> body = {1, 2, 3, 4, 5};
  // Extended section header: size 0xFFFFFF, then the 32-bit size.
  std::vector<uint8_t> data = {0xFF, 0xFF, 0xFF, kRaw, 13, 0, 0, 0, 1, 2, 3, 4, 5};
  std::vector<uint8_t> file(kFileHeader2, 0);
  std::memcpy(file.data(), &kWanted, 16);
  file[kOffType] = kFileTypeFreeform;
  file[kOffFileAttributes] = kAttribLargeFile;
  file[kOffState] = static_cast<uint8_t>(~0x07);
  uint64_t size = kFileHeader2 + data.size();
  std::memcpy(&file[kOffExtendedSize], &size, 8);
  file.insert(file.end(), data.begin(), data.end());
  auto image = buildFvImage({});
  std::memcpy(&image[kOffFileSystem], &kFfs3, 16);
  std::memcpy(&image[kHeaderLength], file.data(), file.size());
  refreshChecksums(image);
  auto &fv = platform.add<emu::FirmwareVolume>();
  fv.setImage(image);
  VOID *buffer = nullptr;
  UINTN got = 0;
  UINT32 auth = 0;
  ASSERT_EQ(fv.protocol()->ReadSection(fv.protocol(), &kWanted, kRaw, 0, &buffer, &got, &auth), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + got), body);
}

// Files added through the back door: the same reads on the built image, and
// GetNextFile and ReadFile walk the same files.
TEST_F(PlatformTest, BuiltVolumeListsAndReadsItsFiles) {
  auto &fv = platform.add<emu::FirmwareVolume>();
  fv.addRawFile(kFirst, kFirstBody);
  fv.addFile(kWanted, {{kUi, {'T', 0, 0, 0}}, {kRaw, kRawBody}});
  EXPECT_EQ(fv.image().size(), 0x1000u);
  auto *p = fv.protocol();
  uint64_t key = 0;
  std::vector<EFI_GUID> names;
  for (int i = 0; i < 4; ++i) {
    EFI_FV_FILETYPE type = 0;
    EFI_GUID name{};
    EFI_FV_FILE_ATTRIBUTES attributes = 0;
    UINTN size = 0;
    EFI_STATUS st = p->GetNextFile(p, &key, &type, &name, &attributes, &size);
    if (st == EFI_NOT_FOUND) break;
    ASSERT_EQ(st, EFI_SUCCESS);
    EXPECT_EQ(type, kFileTypeFreeform);
    names.push_back(name);
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], kFirst);
  EXPECT_EQ(names[1], kWanted);
  VOID *buffer = nullptr;
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 9;
  UINT32 auth = 0;
  ASSERT_EQ(p->ReadFile(p, &kFirst, &buffer, &size, &type, &attributes, &auth), EFI_SUCCESS);
  // The file's data: the raw section with its 4-byte header.
  ASSERT_EQ(size, 4 + kFirstBody.size());
  EXPECT_EQ(static_cast<uint8_t *>(buffer)[3], kRaw);
  EXPECT_EQ(attributes, 0u);
  uint8_t small[3];
  VOID *into = small;
  size = sizeof small;
  EXPECT_EQ(p->ReadFile(p, &kWanted, &into, &size, &type, &attributes, &auth), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof small);
  fv.removeFile(kFirst);
  EXPECT_EQ(p->ReadFile(p, &kFirst, nullptr, &size, &type, &attributes, &auth), EFI_NOT_FOUND);
}

// The volume built in one pass is the pieces fwpack builds with laid out one
// after the other (each section appended to its file's data, the file made
// stand-alone, the files placed in a volume of whole blocks), also when it is
// built into the storage of a larger, different volume.
std::vector<uint8_t> fromPieces(const std::vector<File> &files) {
  std::vector<std::vector<uint8_t>> stored;
  bool large = false;
  size_t end = kHeaderLength;
  for (const File &f : files) {
    std::vector<uint8_t> data;
    for (const Section &s : f.sections) appendSection(data, s.type, s.body);
    stored.push_back(fileBytes(f.name, f.type, f.attributes, data));
    large |= (stored.back()[kOffFileAttributes] & kAttribLargeFile) != 0;
    end = (end + 7) / 8 * 8 + stored.back().size();
  }
  return volumeBytes(stored, (end + kBlockSize - 1) / kBlockSize * kBlockSize, large ? kFfs3 : kFfs2);
}

TEST(FvImageBuild, IsThePiecesLaidOut) {
  const std::vector<uint8_t> extended(kSectionSizeExtended - kSectionHeader, 0x3C);  // 0xFFFFFF with its header
  const std::vector<std::vector<File>> cases = {
      {},
      {{.name = kFirst, .sections = {{kRaw, kFirstBody}}}},
      {{.name = kFirst, .sections = {}}, {.name = kWanted, .type = 0x07, .sections = {{kRaw, {}}}}},
      // Bodies of 1 to 3 bytes: sections padded to 4 bytes, files to 8.
      {{.name = kWanted,
        .attributes = kAttribChecksum | 0x10,
        .sections = {{kUi, {'T'}}, {kRaw, {1, 2}}, {kRaw, {1, 2, 3}}, {kRaw, kRawBody}}},
       {.name = kFirst, .sections = {{kRaw, {9}}}}},
      // A file filling its block exactly, then one that starts the next.
      {{.name = kFirst, .sections = {{kRaw, std::vector<uint8_t>(kBlockSize - kHeaderLength - kFileHeader - 4, 7)}}},
       {.name = kWanted, .attributes = kAttribChecksum, .sections = {{kRaw, {1}}}}},
      // The extended section header and the large-file header (FFS3).
      {{.name = kFirst, .sections = {{kRaw, {1, 2, 3}}}},
       {.name = kWanted, .attributes = kAttribChecksum, .sections = {{kUi, {'X'}}, {kRaw, extended}}}},
  };
  std::vector<uint8_t> reused = fromPieces(cases.back());
  std::reverse(reused.begin(), reused.end());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto want = fromPieces(cases[i]);
    ASSERT_FALSE(want.empty()) << "case " << i;
    EXPECT_EQ(buildFvImage(cases[i]), want) << "case " << i;
    buildFvImage(cases[i], reused);
    EXPECT_EQ(reused, want) << "case " << i << ", built into a used buffer";
  }
}

// A file's body is stored where a removed or replaced file's was (kept from
// one volume to the next): the file reads back as given, none of the larger
// body before it.
TEST_F(PlatformTest, AddedFileReadsAsGivenInAReusedBody) {
  auto &fv = platform.add<emu::FirmwareVolume>();
  fv.addRawFile(kWanted, std::vector<uint8_t>(0x3000, 0xAB));
  fv.removeFile(kWanted);
  fv.addRawFile(kFirst, std::vector<uint8_t>(0x2000, 0xCD));
  fv.addRawFile(kFirst, kFirstBody);
  fv.addRawFile(kWanted, kRawBody);
  auto *p = fv.protocol();
  for (auto [name, want] : {std::pair{&kWanted, &kRawBody}, std::pair{&kFirst, &kFirstBody}}) {
    VOID *buffer = nullptr;
    UINTN size = 0;
    UINT32 auth = 0;
    ASSERT_EQ(p->ReadSection(p, name, kRaw, 0, &buffer, &size, &auth), EFI_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size), *want);
  }
  EXPECT_EQ(fv.image().size(), 0x1000u);
}

}  // namespace
