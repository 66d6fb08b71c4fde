// Sections, firmware files (FFS) and firmware volumes (FFS2 file system),
// laid out as the PI specification's firmware-storage volume describes them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"
#include "models/FvImage.h"
#include "models/FvWalk.h"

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

// The layouts' numbers, and the code that writes and reads them, are the
// emulator's firmware-volume model's (models/FvImage.h, models/FvWalk.h): one
// writer and one reader of these layouts for the tool and the model.
inline constexpr uint8_t kFfsAttribChecksum = emu::fv::kAttribChecksum;
// Header construction, header valid, data valid: a complete file.
inline constexpr uint8_t kFfsStateValid = emu::fv::kStateComplete;
inline constexpr size_t kFfsHeaderSize = emu::fv::kFileHeader;
inline constexpr size_t kSectionHeaderSize = emu::fv::kSectionHeader;
inline constexpr size_t kMaxSectionSize = 0xFFFFFF;  // what a section may take
inline constexpr uint32_t kOvmfFvAttributes = emu::fv::kAttributes;
inline constexpr EFI_GUID kFfs2FileSystemGuid = emu::fv::kFfs2;

// A section: a 3-byte size that includes the 4-byte header, the type, the body
// (a size of exactly 0xFFFFFF takes the extended-size header). Larger bodies
// are refused (empty result).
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

}  // namespace fwpack
