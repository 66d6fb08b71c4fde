// A firmware volume image as flash holds it (PI firmware-storage layout): the
// volume header (EFI_FIRMWARE_VOLUME_HEADER with its block map and 16-bit
// checksum), FFS files (EFI_FFS_FILE_HEADER, or EFI_FFS_FILE_HEADER2 for a
// large file) 8-byte aligned with their state and checksums, and in each file
// its sections (EFI_COMMON_SECTION_HEADER, or the extended-size form) 4-byte
// aligned. buildFvImage lays one out; FvWalk (FvWalk.h) reads one back the
// way a DXE core's firmware-volume driver does. The pieces below it (a
// section, a stand-alone file, a volume of stored files, the checksums) are
// the one writer of these layouts: the packaging tool (tools/fwpack) builds
// its files and volumes with them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "efi/EfiBase.h"

namespace emu::fv {

// Volume header
inline constexpr uint32_t kSignature = 0x4856465F;                          // "_FVH"
inline constexpr size_t kHeaderFixed = 0x38;                                // the header up to its block map
inline constexpr size_t kBlockMapEntry = 8;                                 // {NumBlocks, Length}
inline constexpr size_t kVolumeHeader = kHeaderFixed + 2 * kBlockMapEntry;  // with {blocks, 4 KiB} and {0, 0}
inline constexpr size_t kBlockSize = 0x1000;
inline constexpr uint32_t kErasePolarity = 0x00000800;  // EFI_FVB2_ERASE_POLARITY
inline constexpr uint32_t kAttributes = 0x0004FEFF;     // read, write, lock, polarity 1, 16-byte alignment
inline constexpr size_t kOffFileSystem = 16, kOffLength = 32, kOffSignature = 40, kOffAttributes = 44,
                        kOffHeaderLength = 48, kOffChecksum = 50, kOffExtHeader = 52, kOffRevision = 55;
inline constexpr EFI_GUID kFfs2 = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr EFI_GUID kFfs3 = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

// FFS file header
inline constexpr size_t kFileHeader = 24, kFileHeader2 = 32;
inline constexpr size_t kOffHeaderSum = 16, kOffFileSum = 17, kOffType = 18, kOffFileAttributes = 19, kOffSize = 20,
                        kOffState = 23, kOffExtendedSize = 24;
inline constexpr uint8_t kAttribLargeFile = 0x01, kAttribAlignment = 0x38, kAttribChecksum = 0x40;
inline constexpr uint8_t kFixedFileChecksum = 0xAA;  // a file without the checksum attribute
inline constexpr uint8_t kStateHeaderConstruction = 0x01, kStateHeaderValid = 0x02, kStateDataValid = 0x04,
                         kStateMarkedForUpdate = 0x08, kStateDeleted = 0x10, kStateHeaderInvalid = 0x20;
inline constexpr uint8_t kStateComplete = kStateHeaderConstruction | kStateHeaderValid | kStateDataValid;
inline constexpr uint8_t kFileTypeFreeform = 0x02, kFileTypePad = 0xF0;

// Section header
inline constexpr size_t kSectionHeader = 4, kSectionHeader2 = 8;
inline constexpr uint32_t kSectionSizeExtended = 0xFFFFFF;  // the size is in the extended header

struct Section {
  uint8_t type = 0;
  std::vector<uint8_t> body;
  bool operator==(const Section &) const = default;
};

struct File {
  EFI_GUID name{};
  uint8_t type = kFileTypeFreeform;
  uint8_t attributes = 0;  // kAttribChecksum: the data checksum is summed
  std::vector<Section> sections;
  bool operator==(const File &o) const {
    return std::memcmp(&name, &o.name, sizeof name) == 0 && type == o.type && attributes == o.attributes &&
           sections == o.sections;
  }
};

// A volume holding the files in order, in an erase-polarity-1 volume of whole
// 4 KiB blocks (free space erased to 0xFF, states stored inverted), both
// checksums of every file filled in. A file over 16 MiB takes the large-file
// header and the volume the FFS3 file system; a section over 16 MiB the
// extended section header.
std::vector<uint8_t> buildFvImage(const std::vector<File> &files);
// The same volume laid out in `image`, which keeps its storage: each byte
// written once, no file or section built apart first.
void buildFvImage(const std::vector<File> &files, std::vector<uint8_t> &image);

// Sets the volume header's checksum, and each file's header checksum and
// (with its attribute) data checksum, for the files a walk by their sizes
// reaches; a file whose size does not fit gets its header checksum and ends
// the walk. Lets a test or a fuzz
// input change a header field and still get past the checksums.
void refreshChecksums(std::span<uint8_t> image);

// A section appended to a file's data: zero padding up to 4-byte alignment,
// then the header (the extended-size form when the size does not fit below
// 0xFFFFFF) and the body.
void appendSection(std::vector<uint8_t> &data, uint8_t type, std::span<const uint8_t> body);

// A stand-alone file as a tool writes one: the header (the large-file form,
// with the attribute, when header and data pass 16 MiB), then the data; both
// checksums filled in and the state complete in positive polarity (placeFile
// stores it the way a volume's erase polarity wants).
std::vector<uint8_t> fileBytes(const EFI_GUID &name, uint8_t type, uint8_t attributes, std::span<const uint8_t> data);

// The header checksum (the header's bytes sum to 0 with the file checksum
// and the state taken as 0) and the file checksum (of the data with the
// checksum attribute in `attributes`, else 0xAA) of `file`, all of it the
// file. The state byte stays as it is.
void setFileChecksums(std::span<uint8_t> file, size_t headerSize, uint8_t attributes);

// The value of the volume header's checksum field that makes the 16-bit
// words of its first `headerLength` bytes (as far as `image` goes) sum to 0.
uint16_t volumeChecksum(std::span<const uint8_t> image, size_t headerLength);

// A volume of `length` bytes (whole 4 KiB blocks) with the given file
// system: the header with its two-entry block map and checksum, the files
// (stand-alone, as fileBytes makes them) in order from the end of the
// header, each 8-byte aligned with its state stored inverted, the rest
// erased to 0xFF. Empty when `length` is not whole blocks or a file is
// shorter than a file header or does not fit.
std::vector<uint8_t> volumeBytes(std::span<const std::vector<uint8_t>> files, size_t length,
                                 const EFI_GUID &fileSystem);

// Copies a stand-alone file into a volume at `offset`, its state stored
// inverted when the volume's erase polarity is 1.
void placeFile(std::span<uint8_t> volume, size_t offset, std::span<const uint8_t> file, bool erasePolarity);

}  // namespace emu::fv
