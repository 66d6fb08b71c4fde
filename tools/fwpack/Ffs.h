// Sections, firmware files (FFS) and firmware volumes (FFS2 file system),
// laid out as the PI specification's firmware-storage volume describes them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace fwpack {

enum SectionType : uint8_t {
  SectionGuidDefined = 0x02,
  SectionPe32 = 0x10,
  SectionDxeDepex = 0x13,
  SectionVersion = 0x14,
  SectionUserInterface = 0x15,
  SectionFirmwareVolumeImage = 0x17,
};

enum FileType : uint8_t {
  FileTypeDriver = 0x07,
  FileTypePad = 0xF0,
};

inline constexpr uint8_t kFfsAttribChecksum = 0x40;
// Header construction, header valid, data valid: a complete file.
inline constexpr uint8_t kFfsStateValid = 0x07;
inline constexpr size_t kFfsHeaderSize = 24;
inline constexpr size_t kSectionHeaderSize = 4;
inline constexpr size_t kMaxSectionSize = 0xFFFFFF;   // without the extended-size header
inline constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
inline constexpr size_t kFvHeaderSize = 0x48;         // with a two-entry block map
inline constexpr uint32_t kOvmfFvAttributes = 0x0004FEFF;
inline constexpr uint32_t kFvbErasePolarity = 0x00000800;
inline constexpr size_t kFvBlockSize = 0x1000;
inline constexpr EFI_GUID kFfs2FileSystemGuid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

// A section: a 3-byte size that includes the 4-byte header, the type, the body.
// Bodies that do not fit the 3-byte size are refused (empty result).
Bytes makeSection(uint8_t type, std::span<const uint8_t> body);
// UCS-2, NUL-terminated; the name must be printable ASCII.
Bytes makeUserInterfaceSection(std::string_view name);
Bytes makeVersionSection(uint16_t buildNumber, std::string_view version);

// A firmware file holding the sections in order, each 4-byte aligned in the
// file (zero padding between them). Header checksum and, with the checksum
// attribute, the data checksum are filled in; the state is "valid" in
// positive polarity, as a tool writes a stand-alone file. Empty on an
// oversized file.
Bytes makeFfsFile(const EFI_GUID &name, uint8_t type, const std::vector<Bytes> &sections);

struct FfsHeader {
  EFI_GUID name{};
  uint8_t headerChecksum = 0, fileChecksum = 0, type = 0, attributes = 0, state = 0;
  size_t size = 0;
};
FfsHeader readFfsHeader(std::span<const uint8_t> file);
// Both checksums of a file (state taken as written, excluded from the sums).
bool ffsChecksumsValid(std::span<const uint8_t> file);

// A volume of `size` bytes (a multiple of 4 KiB) holding the files in order,
// each 8-byte aligned, the rest erased (0xFF, erase polarity 1: the state
// bytes are stored inverted). Empty when the files do not fit.
Bytes makeFirmwareVolume(const std::vector<Bytes> &ffsFiles, size_t size);
uint16_t fvHeaderChecksum(std::span<const uint8_t> header, size_t headerLength);

// Places a stand-alone file (positive-polarity state) into a volume image at
// `offset`, storing its state as the volume's erase polarity requires.
void placeFileInVolume(std::span<uint8_t> volume, size_t offset, std::span<const uint8_t> ffsFile, bool erasePolarity);

}  // namespace fwpack
