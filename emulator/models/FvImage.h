// A firmware volume image as flash holds it (PI firmware-storage layout): the
// volume header (EFI_FIRMWARE_VOLUME_HEADER with its block map and 16-bit
// checksum), FFS files (EFI_FFS_FILE_HEADER, or EFI_FFS_FILE_HEADER2 for a
// large file) 8-byte aligned with their state and checksums, and in each file
// its sections (EFI_COMMON_SECTION_HEADER, or the extended-size form) 4-byte
// aligned. buildFvImage lays one out; FvWalk (FvWalk.h) reads one back the
// way a DXE core's firmware-volume driver does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "efi/EfiBase.h"

namespace emu::fv {

// Volume header
inline constexpr uint32_t kSignature = 0x4856465F;  // "_FVH"
inline constexpr size_t kHeaderFixed = 0x38;        // the header up to its block map
inline constexpr size_t kBlockMapEntry = 8;         // {NumBlocks, Length}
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

// Sets the volume header's checksum, and each file's header checksum and
// (with its attribute) data checksum, for the files a walk by their sizes
// reaches; a file whose size does not fit gets its header checksum and ends
// the walk. Lets a test or a fuzz
// input change a header field and still get past the checksums.
void refreshChecksums(std::span<uint8_t> image);

}  // namespace emu::fv
