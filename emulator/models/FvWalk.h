// Reads a firmware volume image the way a DXE core's firmware-volume driver
// does, with a defined outcome for every framing and never a read outside the
// image:
//   - The volume header must hold: at least the fixed header and one block
//     map entry in the image, signature "_FVH", the FFS2 or FFS3 file system,
//     an even HeaderLength inside FvLength, FvLength inside the image, a block
//     map ended by {0, 0} inside the header whose blocks add up to FvLength,
//     a 16-bit checksum of 0 over the header, an extended header (when
//     ExtHeaderOffset is not 0) inside the volume. Otherwise every read is
//     EFI_VOLUME_CORRUPTED.
//   - Files follow, each 8-byte aligned, until the end of the volume or an
//     erased header (free space). A file's state is its highest state bit (the
//     erase polarity decides whether bits are stored inverted):
//     HEADER_CONSTRUCTION or HEADER_INVALID: only the header is skipped;
//     DELETED: the file is skipped by its size; DATA_VALID or
//     MARKED_FOR_UPDATE: the file is there; HEADER_VALID alone: skipped by
//     its size (its data was never completed). A file that is there must
//     have a size of at least its header (24 bytes, 32 with the large-file
//     attribute, which needs FFS3) inside the volume, a header checksum of 0,
//     its data checksum (0xAA without the checksum attribute) and its data at
//     the alignment its attributes ask for. A file that breaks one of these
//     ends the walk: EFI_VOLUME_CORRUPTED for whatever the walk had not found
//     before it. Pad files are skipped; of two files with one name the first
//     counts.
//   - A file's sections follow each other 4-byte aligned from the start of
//     its data; each must have a size of at least its header (4 bytes, 8 when
//     the size reads 0xFFFFFF and the extended size follows) inside the file:
//     otherwise EFI_VOLUME_CORRUPTED. Sections are not opened (an
//     encapsulation section is one section of its type).
// The framing readers below the walk (readVolumeHeader, readFileFrame,
// nextSection, fileChecksumsValid) are the ones the packaging tool
// (tools/fwpack) edits a built volume with: the same bounds, without the DXE
// core's rules on states, pad files, block map and file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "FvImage.h"
#include "efi/EfiBase.h"

namespace emu::fv {

// A file's size as its header gives it (the extended size with the
// large-file attribute); 0 when the header does not fit in `file`.
size_t fileSize(std::span<const uint8_t> file);

struct VolumeHeader {
  size_t length = 0;
  size_t headerLength = 0;
  size_t extHeaderOffset = 0;
  bool erasePolarity = false;
};
// The volume header at the start of `bytes`, when it holds as framing: the
// signature, FvLength inside the bytes, an even HeaderLength of at least the
// fixed header and a two-entry block map and inside FvLength, and a 16-bit
// checksum of 0 over it. Nothing otherwise.
std::optional<VolumeHeader> readVolumeHeader(std::span<const uint8_t> bytes);

// A file header read where a file may start.
struct FileFrame {
  size_t offset = 0;      // of the header in the volume
  size_t size = 0;        // header included, as the header gives it
  size_t headerSize = 0;  // 24, or 32 with the large-file attribute
  EFI_GUID name{};
  uint8_t type = 0, attributes = 0;
  uint8_t state = 0;  // as stored
};
enum class Frame {
  File,      // a header and a size inside the volume
  End,       // no room for a header before `end`, or an erased header: free space
  CutShort,  // a large-file header that does not fit before `end`
  BadSize,   // a size below the header's or running past `end`
};
// The file at `at` in the volume's bytes up to `end` (at most the span's
// size); `out` has the header's fields for every outcome but End.
Frame readFileFrame(std::span<const uint8_t> volume, size_t at, size_t end, bool erasePolarity, FileFrame &out);

// Both checksums of a whole file (`file` is exactly its size): the header's
// bytes sum to 0 without the file checksum and the state, and the data with
// the file checksum sums to 0 (with the checksum attribute) or the file
// checksum is 0xAA.
bool fileChecksumsValid(std::span<const uint8_t> file, size_t headerSize);

struct SectionFrame {
  size_t offset = 0;  // of the header in the data walked
  size_t size = 0;    // header included
  size_t headerSize = 0;
  uint8_t type = 0;
};
// The section at `at`, first moved up to 4-byte alignment, in a file's data
// (or a section body that holds sections): EFI_SUCCESS with `at` moved past
// it, EFI_NOT_FOUND at the end of the data, EFI_VOLUME_CORRUPTED for a
// header or size that does not fit in what is left.
EFI_STATUS nextSection(std::span<const uint8_t> data, size_t &at, SectionFrame &out);

struct FileView {
  EFI_GUID name{};
  uint8_t type = 0, attributes = 0, state = 0;
  size_t offset = 0;              // of the header in the image
  std::span<const uint8_t> data;  // after the header
};

class FvWalk {
 public:
  explicit FvWalk(std::span<const uint8_t> image);

  // EFI_SUCCESS, or EFI_VOLUME_CORRUPTED for a volume header that does not hold.
  EFI_STATUS volumeStatus() const { return volume_; }
  bool erasePolarity() const { return erasePolarity_; }
  // Where the walk starts: a cursor for next().
  size_t firstFile() const { return first_; }

  // The next file present at or after `cursor`, which moves past it:
  // EFI_SUCCESS, EFI_NOT_FOUND at the end, EFI_VOLUME_CORRUPTED (see above).
  EFI_STATUS next(size_t &cursor, FileView &out) const;
  // The first file present named `name`.
  EFI_STATUS find(const EFI_GUID &name, FileView &out) const;

  // Instance `instance` (0 is the first) of the sections of `type` in a
  // file's data: EFI_SUCCESS with its body, EFI_NOT_FOUND, or
  // EFI_VOLUME_CORRUPTED for framing met on the way.
  static EFI_STATUS section(std::span<const uint8_t> data, uint8_t type, size_t instance,
                            std::span<const uint8_t> &body);

 private:
  std::span<const uint8_t> image_;
  EFI_STATUS volume_ = EFI_VOLUME_CORRUPTED;
  bool erasePolarity_ = true;
  size_t first_ = 0, end_ = 0;  // files lie in [first_, end_)
};

}  // namespace emu::fv
