#include "FvImage.h"

#include <algorithm>
#include <cstring>

#include "FvWalk.h"

namespace emu::fv {

namespace {

void putLe(std::vector<uint8_t> &out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void setLe(std::span<uint8_t> at, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) at[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void putGuid(std::vector<uint8_t> &out, const EFI_GUID &g) {
  const auto *b = reinterpret_cast<const uint8_t *>(&g);
  out.insert(out.end(), b, b + sizeof g);
}

size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

uint8_t sum8(std::span<const uint8_t> b) {
  uint8_t s = 0;
  for (uint8_t x : b) s = static_cast<uint8_t>(s + x);
  return s;
}

void putVolumeHeader(std::vector<uint8_t> &fv, size_t length, const EFI_GUID &fileSystem);

}  // namespace

void appendSection(std::vector<uint8_t> &data, uint8_t type, std::span<const uint8_t> body) {
  data.resize(alignUp(data.size(), 4), 0);
  size_t size = kSectionHeader + body.size();
  if (size < kSectionSizeExtended) {
    putLe(data, size, 3);
    data.push_back(type);
  } else {
    putLe(data, kSectionSizeExtended, 3);
    data.push_back(type);
    putLe(data, kSectionHeader2 + body.size(), 4);
  }
  data.insert(data.end(), body.begin(), body.end());
}

std::vector<uint8_t> fileBytes(const EFI_GUID &name, uint8_t type, uint8_t attributes, std::span<const uint8_t> data) {
  bool big = kFileHeader + data.size() > 0xFFFFFF;
  size_t header = big ? kFileHeader2 : kFileHeader;
  attributes = static_cast<uint8_t>((attributes & ~kAttribLargeFile) | (big ? kAttribLargeFile : 0));
  std::vector<uint8_t> file;
  file.reserve(header + data.size());
  putGuid(file, name);
  file.push_back(0);  // header checksum, below
  file.push_back(0);  // file checksum, below
  file.push_back(type);
  file.push_back(attributes);
  putLe(file, big ? 0 : header + data.size(), 3);
  file.push_back(kStateComplete);
  if (big) putLe(file, header + data.size(), 8);
  file.insert(file.end(), data.begin(), data.end());
  setFileChecksums(file, header, attributes);
  return file;
}

void setFileChecksums(std::span<uint8_t> file, size_t headerSize, uint8_t attributes) {
  file[kOffHeaderSum] = 0;
  uint8_t state = file[kOffState];
  file[kOffFileSum] = 0;
  file[kOffState] = 0;
  file[kOffHeaderSum] = static_cast<uint8_t>(-sum8(file.first(headerSize)));
  file[kOffState] = state;
  file[kOffFileSum] =
      (attributes & kAttribChecksum) ? static_cast<uint8_t>(-sum8(file.subspan(headerSize))) : kFixedFileChecksum;
}

uint16_t volumeChecksum(std::span<const uint8_t> image, size_t headerLength) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < headerLength && i + 1 < image.size(); i += 2)
    if (i != kOffChecksum) sum = static_cast<uint16_t>(sum + (image[i] | image[i + 1] << 8));
  return static_cast<uint16_t>(0x10000 - sum);
}

std::vector<uint8_t> volumeBytes(std::span<const std::vector<uint8_t>> files, size_t length,
                                 const EFI_GUID &fileSystem) {
  if (length == 0 || length % kBlockSize != 0 || length < kVolumeHeader) return {};
  std::vector<uint8_t> fv;
  fv.reserve(length);
  putVolumeHeader(fv, length, fileSystem);
  size_t at = kVolumeHeader;
  for (const auto &f : files) {
    at = alignUp(at, 8);
    if (f.size() < kFileHeader || at + f.size() > length) return {};
    placeFile(fv, at, f, (kAttributes & kErasePolarity) != 0);
    at += f.size();
  }
  return fv;
}

namespace {

// The volume header with its block map and checksum, then the rest of the
// `length` bytes erased.
void putVolumeHeader(std::vector<uint8_t> &fv, size_t length, const EFI_GUID &fileSystem) {
  fv.insert(fv.end(), 16, 0);  // zero vector
  putGuid(fv, fileSystem);
  putLe(fv, length, 8);
  putLe(fv, kSignature, 4);
  putLe(fv, kAttributes, 4);
  putLe(fv, kVolumeHeader, 2);
  putLe(fv, 0, 2);  // checksum, below
  putLe(fv, 0, 2);  // no extended header
  fv.push_back(0);  // reserved
  fv.push_back(2);  // revision
  putLe(fv, length / kBlockSize, 4);
  putLe(fv, kBlockSize, 4);
  putLe(fv, 0, 8);  // block map end
  setLe(fv, kOffChecksum, volumeChecksum(fv, kVolumeHeader), 2);
  fv.resize(length, 0xFF);
}

}  // namespace

void placeFile(std::span<uint8_t> volume, size_t offset, std::span<const uint8_t> file, bool erasePolarity) {
  std::memcpy(volume.data() + offset, file.data(), file.size());
  if (erasePolarity) volume[offset + kOffState] = static_cast<uint8_t>(~file[kOffState]);
}

std::vector<uint8_t> buildFvImage(const std::vector<File> &files) {
  std::vector<uint8_t> image;
  buildFvImage(files, image);
  return image;
}

void buildFvImage(const std::vector<File> &files, std::vector<uint8_t> &image) {
  // The layout first (each file's data: its sections 4-byte aligned; its
  // header; the volume's length), then every byte written once in place, as
  // appendSection, fileBytes and volumeBytes lay them out.
  auto sectionHeader = [](const Section &s) {
    return kSectionHeader + s.body.size() < kSectionSizeExtended ? kSectionHeader : kSectionHeader2;
  };
  auto dataSize = [&](const File &f) {
    size_t data = 0;
    for (const Section &s : f.sections) data = alignUp(data, 4) + sectionHeader(s) + s.body.size();
    return data;
  };
  bool large = false;
  size_t end = kVolumeHeader;
  for (const File &f : files) {
    size_t data = dataSize(f);
    large |= kFileHeader + data > 0xFFFFFF;
    end = alignUp(end, 8) + (kFileHeader + data > 0xFFFFFF ? kFileHeader2 : kFileHeader) + data;
  }
  image.clear();
  putVolumeHeader(image, alignUp(end, kBlockSize), large ? kFfs3 : kFfs2);

  size_t at = kVolumeHeader;
  for (const File &f : files) {
    at = alignUp(at, 8);
    size_t data = dataSize(f);
    bool big = kFileHeader + data > 0xFFFFFF;
    size_t header = big ? kFileHeader2 : kFileHeader, size = header + data;
    uint8_t attributes = static_cast<uint8_t>((f.attributes & ~kAttribLargeFile) | (big ? kAttribLargeFile : 0));
    std::span<uint8_t> file(image.data() + at, size);
    std::memcpy(file.data(), &f.name, sizeof f.name);
    file[kOffHeaderSum] = 0;
    file[kOffFileSum] = 0;
    file[kOffType] = f.type;
    file[kOffFileAttributes] = attributes;
    setLe(file, kOffSize, big ? 0 : size, 3);
    file[kOffState] = kStateComplete;
    if (big) setLe(file, kOffExtendedSize, size, 8);
    size_t offset = 0;  // in the file's data
    for (const Section &s : f.sections) {
      size_t aligned = alignUp(offset, 4);
      std::memset(file.data() + header + offset, 0, aligned - offset);
      offset = aligned;
      size_t sectionSize = sectionHeader(s) + s.body.size();
      setLe(file, header + offset, sectionHeader(s) == kSectionHeader ? sectionSize : kSectionSizeExtended, 3);
      file[header + offset + 3] = s.type;
      if (sectionHeader(s) == kSectionHeader2) setLe(file, header + offset + 4, sectionSize, 4);
      offset += sectionHeader(s);
      if (!s.body.empty()) std::memcpy(file.data() + header + offset, s.body.data(), s.body.size());
      offset += s.body.size();
    }
    setFileChecksums(file, header, attributes);
    if (kAttributes & kErasePolarity) file[kOffState] = static_cast<uint8_t>(~kStateComplete);
    at += size;
  }
}

void refreshChecksums(std::span<uint8_t> image) {
  if (image.size() < kHeaderFixed) return;
  size_t headerLength = image[kOffHeaderLength] | image[kOffHeaderLength + 1] << 8;
  setLe(image, kOffChecksum, volumeChecksum(image, std::min(headerLength, image.size())), 2);
  uint64_t length = 0;
  std::memcpy(&length, image.data() + kOffLength, 8);
  size_t limit = static_cast<size_t>(std::min<uint64_t>(length, image.size()));
  for (size_t at = alignUp(headerLength, 8); at < limit && limit - at >= kFileHeader;) {
    auto file = image.subspan(at, limit - at);
    uint8_t attributes = file[kOffFileAttributes];
    size_t header = (attributes & kAttribLargeFile) ? kFileHeader2 : kFileHeader, size = fileSize(file);
    if (file.size() < header) break;
    // Free space (an erased header) ends the files; it stays erased.
    uint8_t erased = (image[kOffAttributes + 1] & (kErasePolarity >> 8)) ? 0xFF : 0x00;
    if (std::all_of(file.begin(), file.begin() + kFileHeader, [&](uint8_t b) { return b == erased; })) break;
    // A size the volume cannot hold still gets its header checksum, so that a
    // walk meets the size itself; the walk by sizes ends there.
    bool fits = size >= header && size <= file.size();
    setFileChecksums(file.first(fits ? size : header), header,
                     fits ? attributes : static_cast<uint8_t>(attributes & ~kAttribChecksum));
    if (!fits) break;
    at = alignUp(at + size, 8);
  }
}

}  // namespace emu::fv
