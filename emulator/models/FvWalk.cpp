#include "FvWalk.h"

#include <cstring>

#include "emu/Guid.h"

namespace emu::fv {

namespace {

uint64_t le(std::span<const uint8_t> b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}

EFI_GUID guidAt(std::span<const uint8_t> b, size_t at) {
  EFI_GUID g;
  std::memcpy(&g, b.data() + at, sizeof g);
  return g;
}

size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// The data alignment the attributes ask for (bits 3..5).
constexpr size_t kAlignments[8] = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};

// The highest state bit set: the file's state.
uint8_t stateOf(uint8_t stored, bool erasePolarity) {
  uint8_t bits = erasePolarity ? static_cast<uint8_t>(~stored) : stored;
  for (uint8_t bit = 0x80; bit != 0; bit >>= 1)
    if (bits & bit) return bit;
  return 0;
}

bool erased(std::span<const uint8_t> header, bool erasePolarity) {
  uint8_t e = erasePolarity ? 0xFF : 0x00;
  for (uint8_t b : header)
    if (b != e) return false;
  return true;
}

}  // namespace

size_t fileSize(std::span<const uint8_t> file) {
  if (file.size() < kFileHeader) return 0;
  if ((file[kOffFileAttributes] & kAttribLargeFile) == 0) return static_cast<size_t>(le(file, kOffSize, 3));
  if (file.size() < kFileHeader2) return 0;
  uint64_t size = le(file, kOffExtendedSize, 8);
  return size > SIZE_MAX ? 0 : static_cast<size_t>(size);
}

FvWalk::FvWalk(std::span<const uint8_t> image) : image_(image) {
  if (image.size() < kHeaderFixed + kBlockMapEntry) return;
  uint64_t length = le(image, kOffLength, 8);
  size_t headerLength = static_cast<size_t>(le(image, kOffHeaderLength, 2));
  EFI_GUID fs = guidAt(image, kOffFileSystem);
  if (le(image, kOffSignature, 4) != kSignature || !(fs == kFfs2 || fs == kFfs3)) return;
  if (length > image.size() || headerLength < kHeaderFixed + kBlockMapEntry || headerLength % 2 != 0 ||
      headerLength > length)
    return;
  // The 16-bit words of the header sum to 0.
  uint16_t sum = 0;
  for (size_t i = 0; i < headerLength; i += 2) sum = static_cast<uint16_t>(sum + le(image, i, 2));
  if (sum != 0) return;
  // The block map: entries up to {0, 0}, inside the header, covering the volume.
  uint64_t covered = 0;
  bool ended = false;
  for (size_t at = kHeaderFixed; at + kBlockMapEntry <= headerLength; at += kBlockMapEntry) {
    uint64_t blocks = le(image, at, 4), blockLength = le(image, at + 4, 4);
    if (blocks == 0 && blockLength == 0) {
      ended = true;
      break;
    }
    if (blocks == 0 || blockLength == 0) return;
    covered += blocks * blockLength;  // at most 2^32 entries of 2^64: no overflow below the check
    if (covered > length) return;
  }
  if (!ended || covered != length) return;
  size_t start = headerLength;
  if (size_t ext = static_cast<size_t>(le(image, kOffExtHeader, 2)); ext != 0) {
    // EFI_FIRMWARE_VOLUME_EXT_HEADER: a name GUID, then its UINT32 size.
    if (ext < headerLength || ext + 20 > length) return;
    uint64_t extSize = le(image, ext + 16, 4);
    if (extSize < 20 || ext + extSize > length) return;
    start = ext + static_cast<size_t>(extSize);
  }
  erasePolarity_ = (le(image, kOffAttributes, 4) & kErasePolarity) != 0;
  first_ = alignUp(start, 8);
  end_ = static_cast<size_t>(length);
  volume_ = EFI_SUCCESS;
}

EFI_STATUS FvWalk::next(size_t &cursor, FileView &out) const {
  if (volume_ != EFI_SUCCESS) return volume_;
  bool ffs3 = guidAt(image_, kOffFileSystem) == kFfs3;
  for (size_t at = alignUp(cursor, 8); at < end_ && end_ - at >= kFileHeader; at = alignUp(at, 8)) {
    auto rest = image_.subspan(at, end_ - at);
    if (erased(rest.first(kFileHeader), erasePolarity_)) break;  // free space: no files after it
    uint8_t state = stateOf(rest[kOffState], erasePolarity_);
    if (state == kStateHeaderConstruction || state == kStateHeaderInvalid) {
      at += kFileHeader;
      continue;
    }
    uint8_t attributes = rest[kOffFileAttributes];
    bool large = (attributes & kAttribLargeFile) != 0;
    size_t header = large ? kFileHeader2 : kFileHeader;
    size_t size = fileSize(rest);
    if ((large && !ffs3) || size < header || size > rest.size()) return EFI_VOLUME_CORRUPTED;
    auto file = rest.first(size);
    if (state != kStateDataValid && state != kStateMarkedForUpdate) {
      at += size;  // deleted, or its data never completed
      continue;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < header; ++i)
      if (i != kOffFileSum && i != kOffState) sum = static_cast<uint8_t>(sum + file[i]);
    if (sum != 0) return EFI_VOLUME_CORRUPTED;
    auto data = file.subspan(header);
    if (attributes & kAttribChecksum) {
      uint8_t d = file[kOffFileSum];
      for (uint8_t b : data) d = static_cast<uint8_t>(d + b);
      if (d != 0) return EFI_VOLUME_CORRUPTED;
    } else if (file[kOffFileSum] != kFixedFileChecksum) {
      return EFI_VOLUME_CORRUPTED;
    }
    if ((at + header) % kAlignments[(attributes & kAttribAlignment) >> 3] != 0) return EFI_VOLUME_CORRUPTED;
    at += size;
    if (file[kOffType] == kFileTypePad) continue;
    out = {.name = guidAt(file, 0),
           .type = file[kOffType],
           .attributes = attributes,
           .state = state,
           .offset = static_cast<size_t>(file.data() - image_.data()),
           .data = data};
    cursor = at;
    return EFI_SUCCESS;
  }
  cursor = end_;
  return EFI_NOT_FOUND;
}

EFI_STATUS FvWalk::find(const EFI_GUID &name, FileView &out) const {
  size_t cursor = first_;
  FileView f;
  EFI_STATUS st;
  while ((st = next(cursor, f)) == EFI_SUCCESS)
    if (f.name == name) {
      out = f;
      return EFI_SUCCESS;
    }
  return st;
}

EFI_STATUS FvWalk::section(std::span<const uint8_t> data, uint8_t type, size_t instance,
                           std::span<const uint8_t> &body) {
  for (size_t at = 0; at < data.size(); at = alignUp(at, 4)) {
    auto rest = data.subspan(at);
    if (rest.size() < kSectionHeader) return EFI_VOLUME_CORRUPTED;
    size_t size = static_cast<size_t>(le(rest, 0, 3)), header = kSectionHeader;
    if (size == kSectionSizeExtended) {
      if (rest.size() < kSectionHeader2) return EFI_VOLUME_CORRUPTED;
      size = static_cast<size_t>(le(rest, 4, 4));
      header = kSectionHeader2;
    }
    if (size < header || size > rest.size()) return EFI_VOLUME_CORRUPTED;
    if (rest[3] == type && instance-- == 0) {
      body = rest.subspan(header, size - header);
      return EFI_SUCCESS;
    }
    at += size;
  }
  return EFI_NOT_FOUND;
}

}  // namespace emu::fv
