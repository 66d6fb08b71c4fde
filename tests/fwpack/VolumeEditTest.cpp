// LZMA streams and the DXE volume edit on a small image built like OVMF's: a
// volume whose one file holds an LZMA GUID-defined section, whose data is a
// firmware-volume-image section of a DXE volume with a DXE core file.
#include <gtest/gtest.h>

#include "Ffs.h"
#include "Lzma.h"
#include "VolumeEdit.h"
#include "emu/Guid.h"

using namespace fwpack;

namespace {

// Each volume edit test builds its image from the inside out with platformImage, passes it to
// insertIntoCompressedDxeVolume, and judges the InsertResult by its error text, its image and its
// report. An accepted edit is unpacked again by dxeVolumeOf, which checks the outer file's
// checksums and section length on the way, so a stale size or checksum fails there even when the
// inserted drivers look right. The LZMA test stands apart and checks the compressor and
// decompressor that both the builder and the unpacker rely on.
constexpr EFI_GUID kLzma = {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};
constexpr uint8_t kDxeCoreType = 0x05, kVolumeImageFileType = 0x0B;

// Only the first GUID field varies, so equal numbers give equal names; the duplicate-name refusals
// depend on that.
EFI_GUID named(uint32_t n) { return EFI_GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

Bytes driver(uint32_t n, size_t size = 40) {
  return makeFfsFile(named(n), FileTypeDriver, {makeSection(SectionPe32, Bytes(size, static_cast<uint8_t>(n)))});
}

Bytes platformImage(size_t dxeSize, size_t outerSize) {
  Bytes core = makeFfsFile(named(1), kDxeCoreType, {makeSection(SectionPe32, Bytes(100, 0xC0))});
  Bytes dxe = makeFirmwareVolume({core, driver(2)}, dxeSize);
  Bytes inner = makeSection(SectionFirmwareVolumeImage, dxe);
  Bytes packed = *lzmaAloneCompress(inner);
  Bytes body;
  putGuid(body, kLzma);
  putLe(body, 24, 2);  // data offset from the section's start
  putLe(body, 1, 2);   // processing required
  body.insert(body.end(), packed.begin(), packed.end());
  Bytes file = makeFfsFile(named(9), kVolumeImageFileType, {makeSection(SectionGuidDefined, body)});
  return makeFirmwareVolume({file}, outerSize);
}

// The DXE volume of an image, unpacked again.
Bytes dxeVolumeOf(const Bytes &image) {
  auto outer = readVolumeHeader(image);
  EXPECT_TRUE(outer);
  if (!outer) return {};
  FileWalk w = walkFiles(image, *outer);
  EXPECT_EQ(w.files.size(), 1u);
  const FileRef &f = w.files.at(0);
  EXPECT_TRUE(ffsChecksumsValid([&] {
    Bytes copy(image.begin() + static_cast<ptrdiff_t>(f.offset),
               image.begin() + static_cast<ptrdiff_t>(f.offset + f.size));
    // The volume stores the state byte inverted, so it is flipped back before the checksums are
    // checked.
    copy[23] = static_cast<uint8_t>(~copy[23]);
    return copy;
  }()));
  // The first 24 is the FFS file header. The second, below, is the section's 4-byte header,
  // 16-byte GUID and two 2-byte fields, after which the LZMA stream starts.
  auto data = std::span(image).subspan(f.offset + 24, f.size - 24);
  size_t sectionSize = getLe(data, 0, 3);
  EXPECT_EQ(sectionSize, data.size());
  auto unpacked = lzmaAloneDecompress(data.subspan(24));
  EXPECT_TRUE(unpacked);
  if (!unpacked) return {};
  // Drops the 4-byte header of the volume-image section that was compressed together with the
  // volume.
  return Bytes(unpacked->begin() + 4, unpacked->end());
}

TEST(Lzma, RoundTripWithTheSizeInTheHeaderAndNoEndMarker) {
  Bytes data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  auto packed = lzmaAloneCompress(data);
  ASSERT_TRUE(packed);
  // The properties byte is (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
  EXPECT_EQ((*packed)[0], 0x5D) << "lc 3, lp 0, pb 2";
  EXPECT_EQ(getLe(*packed, 1, 4), 1u << 24);
  EXPECT_EQ(getLe(*packed, 5, 8), data.size());
  EXPECT_EQ(lzmaAloneDecompress(*packed), data);

  Bytes truncated(packed->begin(), packed->end() - 8);
  EXPECT_FALSE(lzmaAloneDecompress(truncated));
  Bytes wrongSize = *packed;
  setLe(wrongSize, 5, data.size() + 1, 8);
  EXPECT_FALSE(lzmaAloneDecompress(wrongSize));
  // Five bytes cannot even hold the 13-byte header: properties, 4-byte dictionary size, 8-byte
  // length.
  EXPECT_FALSE(lzmaAloneDecompress(Bytes(5, 0)));
}

TEST(DxeVolumeEdit, FilesGoAfterTheLastOneAndTheImageStaysWellFormed) {
  Bytes image = platformImage(0x4000, 0x8000);
  Bytes a = driver(0xA1, 100), b = driver(0xB2, 7);
  InsertResult r = insertIntoCompressedDxeVolume(image, {a, b});
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.image.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x48, r.image.begin())) << "outer header unchanged";

  Bytes dxe = dxeVolumeOf(r.image);
  auto info = readVolumeHeader(dxe);
  ASSERT_TRUE(info);
  FileWalk w = walkFiles(dxe, *info);
  ASSERT_EQ(w.error, "");
  ASSERT_EQ(w.files.size(), 4u);
  EXPECT_TRUE(w.files[2].name == named(0xA1));
  EXPECT_TRUE(w.files[3].name == named(0xB2));
  for (size_t i = 2; i < 4; ++i) {
    const FileRef &f = w.files[i];
    // driver(2) takes 24 + 4 + 40 = 68 bytes, so the first new file cannot simply start where it
    // ends.
    EXPECT_EQ(f.offset % 8, 0u);
    Bytes stored(dxe.begin() + static_cast<ptrdiff_t>(f.offset),
                 dxe.begin() + static_cast<ptrdiff_t>(f.offset + f.size));
    EXPECT_EQ(stored[23], static_cast<uint8_t>(~kFfsStateValid)) << "state as the volume's polarity stores it";
    stored[23] = kFfsStateValid;
    EXPECT_EQ(stored, i == 2 ? a : b);
  }
  EXPECT_NE(r.report.find("inserted " + emu::toString(named(0xB2))), std::string::npos);
}

TEST(DxeVolumeEdit, RefusesWhatItCannotDoCleanly) {
  Bytes image = platformImage(0x2000, 0x8000);
  Bytes damagedFile = driver(0xA1);
  // Byte 30 lies behind the 24-byte file header and 4-byte section header, so the damage is in the
  // payload and the headers stay intact.
  damagedFile[30] ^= 1;
  Bytes noLzma = makeFirmwareVolume({driver(3)}, 0x1000);
  struct Case {
    const char *what;
    Bytes image;
    std::vector<Bytes> files;
    const char *error;
  } cases[] = {
      {"a name already in the volume", image, {driver(2)}, "already has a file"},
      {"the same new file twice", image, {driver(0xA1), driver(0xA1)}, "already has a file"},
      {"no room in the DXE volume", image, {driver(0xA1, 0x2000)}, "no room"},
      {"a damaged input file", image, {damagedFile}, "not a well-formed FFS file"},
      {"no compressed section", noLzma, {driver(0xA1)}, "no LZMA-compressed section"},
      {"not a volume", Bytes(0x1000, 0xFF), {driver(0xA1)}, "does not start with a firmware volume"},
  };
  for (const Case &c : cases) {
    InsertResult r = insertIntoCompressedDxeVolume(c.image, c.files);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
    // A refusal must hand back no image, so a caller cannot write out a half-edited one.
    EXPECT_TRUE(r.image.empty()) << c.what;
  }
  // The recompressed file must still fit where the old one was.
  Bytes tight = platformImage(0x2000, 0x1000);
  ASSERT_FALSE(tight.empty());
  // 0x1400 bytes fit the 0x2000-byte DXE volume beside its two small files, but cannot fit the
  // 0x1000-byte outer volume unless they shrink.
  Bytes incompressible(0x1400);
  // A xorshift generator with a fixed seed gives the same noise in each run; the seed must not be
  // zero, which would only yield zeros.
  uint32_t x = 0x12345678;
  for (uint8_t &byte : incompressible) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<uint8_t>(x);
  }
  Bytes big = makeFfsFile(named(0xA1), FileTypeDriver, {makeSection(SectionPe32, incompressible)});
  InsertResult r = insertIntoCompressedDxeVolume(tight, {big});
  EXPECT_NE(r.error.find("does not fit"), std::string::npos) << r.error;
}

}  // namespace
