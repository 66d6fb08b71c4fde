#include "FvWalk.h"

#include <algorithm>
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

std::optional<VolumeHeader> readVolumeHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kVolumeHeader || le(bytes, kOffSignature, 4) != kSignature) return std::nullopt;
  uint64_t length = le(bytes, kOffLength, 8);
  VolumeHeader v;
  v.headerLength = static_cast<size_t>(le(bytes, kOffHeaderLength, 2));
  v.extHeaderOffset = static_cast<size_t>(le(bytes, kOffExtHeader, 2));
  v.erasePolarity = (le(bytes, kOffAttributes, 4) & kErasePolarity) != 0;
  if (length > bytes.size() || v.headerLength < kVolumeHeader || v.headerLength > length || v.headerLength % 2 != 0)
    return std::nullopt;
  v.length = static_cast<size_t>(length);
  // The 16-bit words of the header sum to 0.
  uint16_t sum = 0;
  for (size_t i = 0; i < v.headerLength; i += 2) sum = static_cast<uint16_t>(sum + le(bytes, i, 2));
  if (sum != 0) return std::nullopt;
  return v;
}

Frame readFileFrame(std::span<const uint8_t> volume, size_t at, size_t end, bool erasePolarity, FileFrame &out) {
  end = std::min(end, volume.size());
  if (at >= end || end - at < kFileHeader) return Frame::End;
  auto rest = volume.subspan(at, end - at);
  if (erased(rest.first(kFileHeader), erasePolarity)) return Frame::End;
  out = {.offset = at,
         .size = 0,
         .headerSize = kFileHeader,
         .name = guidAt(rest, 0),
         .type = rest[kOffType],
         .attributes = rest[kOffFileAttributes],
         .state = rest[kOffState]};
  if (out.attributes & kAttribLargeFile) {
    out.headerSize = kFileHeader2;
    if (rest.size() < kFileHeader2) return Frame::CutShort;
  }
  out.size = fileSize(rest);
  if (out.size < out.headerSize || out.size > rest.size()) return Frame::BadSize;
  return Frame::File;
}

bool fileChecksumsValid(std::span<const uint8_t> file, size_t headerSize) {
  uint8_t sum = 0;
  for (size_t i = 0; i < headerSize; ++i)
    if (i != kOffFileSum && i != kOffState) sum = static_cast<uint8_t>(sum + file[i]);
  if (sum != 0) return false;
  if ((file[kOffFileAttributes] & kAttribChecksum) == 0) return file[kOffFileSum] == kFixedFileChecksum;
  uint8_t d = file[kOffFileSum];
  for (uint8_t b : file.subspan(headerSize)) d = static_cast<uint8_t>(d + b);
  return d == 0;
}

EFI_STATUS nextSection(std::span<const uint8_t> data, size_t &at, SectionFrame &out) {
  at = alignUp(at, 4);
  if (at >= data.size()) return EFI_NOT_FOUND;
  auto rest = data.subspan(at);
  if (rest.size() < kSectionHeader) return EFI_VOLUME_CORRUPTED;
  out = {.offset = at, .size = static_cast<size_t>(le(rest, 0, 3)), .headerSize = kSectionHeader, .type = rest[3]};
  if (out.size == kSectionSizeExtended) {
    if (rest.size() < kSectionHeader2) return EFI_VOLUME_CORRUPTED;
    out.size = static_cast<size_t>(le(rest, 4, 4));
    out.headerSize = kSectionHeader2;
  }
  if (out.size < out.headerSize || out.size > rest.size()) return EFI_VOLUME_CORRUPTED;
  at += out.size;
  return EFI_SUCCESS;
}

FvWalk::FvWalk(std::span<const uint8_t> image) : image_(image) {
  std::optional<VolumeHeader> header = readVolumeHeader(image);
  if (!header) return;
  EFI_GUID fs = guidAt(image, kOffFileSystem);
  if (!(fs == kFfs2 || fs == kFfs3)) return;
  const size_t length = header->length, headerLength = header->headerLength;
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
  if (size_t ext = header->extHeaderOffset; ext != 0) {
    // EFI_FIRMWARE_VOLUME_EXT_HEADER: a name GUID, then its UINT32 size.
    if (ext < headerLength || ext + 20 > length) return;
    uint64_t extSize = le(image, ext + 16, 4);
    if (extSize < 20 || ext + extSize > length) return;
    start = ext + static_cast<size_t>(extSize);
  }
  erasePolarity_ = header->erasePolarity;
  first_ = alignUp(start, 8);
  end_ = length;
  volume_ = EFI_SUCCESS;
}

EFI_STATUS FvWalk::next(size_t &cursor, FileView &out) const {
  if (volume_ != EFI_SUCCESS) return volume_;
  bool ffs3 = guidAt(image_, kOffFileSystem) == kFfs3;
  FileFrame f;
  for (size_t at = alignUp(cursor, 8);; at = alignUp(at, 8)) {
    Frame frame = readFileFrame(image_, at, end_, erasePolarity_, f);
    if (frame == Frame::End) break;  // free space: no files after it
    uint8_t state = stateOf(f.state, erasePolarity_);
    if (state == kStateHeaderConstruction || state == kStateHeaderInvalid) {
      at += kFileHeader;
      continue;
    }
    bool large = (f.attributes & kAttribLargeFile) != 0;
    if ((large && !ffs3) || frame != Frame::File) return EFI_VOLUME_CORRUPTED;
    auto file = image_.subspan(at, f.size);
    if (state != kStateDataValid && state != kStateMarkedForUpdate) {
      at += f.size;  // deleted, or its data never completed
      continue;
    }
    if (!fileChecksumsValid(file, f.headerSize)) return EFI_VOLUME_CORRUPTED;
    if ((at + f.headerSize) % kAlignments[(f.attributes & kAttribAlignment) >> 3] != 0) return EFI_VOLUME_CORRUPTED;
    at += f.size;
    if (f.type == kFileTypePad) continue;
    out = {.name = f.name,
           .type = f.type,
           .attributes = f.attributes,
           .state = state,
           .offset = f.offset,
           .data = file.subspan(f.headerSize)};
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
  size_t at = 0;
  SectionFrame s;
  EFI_STATUS st;
  while ((st = nextSection(data, at, s)) == EFI_SUCCESS)
    if (s.type == type && instance-- == 0) {
      body = data.subspan(s.offset + s.headerSize, s.size - s.headerSize);
      return EFI_SUCCESS;
    }
  return st;
}

}  // namespace emu::fv
