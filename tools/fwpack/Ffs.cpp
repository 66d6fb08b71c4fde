// Section, firmware-file and firmware-volume layouts.
#include "Ffs.h"

#include <algorithm>

namespace fwpack {

// A section with an empty body is still four bytes long, so an empty result can only mean refusal.
// The largest body is 0xFFFFFF - 4 = 16777211 bytes.
Bytes makeSection(uint8_t type, std::span<const uint8_t> body) {
  size_t size = kSectionHeaderSize + body.size();
  if (size > kMaxSectionSize) return {};
  Bytes out;
  putLe(out, size, 3);
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

namespace {
bool putUcs2(Bytes &out, std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; otherwise
    // they fail the second. Characters already written stay in out, so callers discard it on
    // false.
    if (c < 0x20 || c > 0x7E) return false;
    putLe(out, static_cast<uint8_t>(c), 2);
  }
  putLe(out, 0, 2);
  return true;
}
}  // namespace

Bytes makeUserInterfaceSection(std::string_view name) {
  Bytes body;
  if (!putUcs2(body, name)) return {};
  return makeSection(SectionUserInterface, body);
}

Bytes makeVersionSection(uint16_t buildNumber, std::string_view version) {
  Bytes body;
  putLe(body, buildNumber, 2);
  if (!putUcs2(body, version)) return {};
  return makeSection(SectionVersion, body);
}

Bytes makeFfsFile(const EFI_GUID &name, uint8_t type, const std::vector<Bytes> &sections) {
  Bytes data;
  for (const Bytes &s : sections) {
    // Aligning within data also aligns within the file, as the 24-byte header is a multiple of 4.
    // After a 9-byte section the next one starts at 12; nothing is padded after the last.
    data.resize(alignUp(data.size(), 4), 0);
    data.insert(data.end(), s.begin(), s.end());
  }
  size_t size = kFfsHeaderSize + data.size();
  if (size > 0xFFFFFF) return {};

  Bytes file;
  putGuid(file, name);
  file.push_back(0);  // header checksum, below
  file.push_back(0);  // file checksum: 0 while the header checksum is summed
  file.push_back(type);
  file.push_back(kFfsAttribChecksum);
  putLe(file, size, 3);
  file.push_back(0);  // state: 0 while the header checksum is summed
  // Must come before bytes 17 and 23 get their values: the header sum counts both as 0, and
  // ffsChecksumsValid leaves them out to match.
  file[16] = checksum8(std::span(file).first(kFfsHeaderSize));
  file[17] = checksum8(data);
  file[23] = kFfsStateValid;
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

FfsHeader readFfsHeader(std::span<const uint8_t> file) {
  FfsHeader h;
  // A short input returns the default header, whose size of 0 makes ffsChecksumsValid refuse it.
  if (file.size() < kFfsHeaderSize) return h;
  h.name = getGuid(file, 0);
  h.headerChecksum = file[16];
  h.fileChecksum = file[17];
  h.type = file[18];
  h.attributes = file[19];
  h.size = getLe(file, 20, 3);
  h.state = file[23];
  return h;
}

bool ffsChecksumsValid(std::span<const uint8_t> file) {
  FfsHeader h = readFfsHeader(file);
  if (h.size < kFfsHeaderSize || h.size > file.size()) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < kFfsHeaderSize; ++i)
    if (i != 17 && i != 23) sum = static_cast<uint8_t>(sum + file[i]);
  if (sum != 0) return false;
  std::span<const uint8_t> data = file.subspan(kFfsHeaderSize, h.size - kFfsHeaderSize);
  if (h.attributes & kFfsAttribChecksum) return static_cast<uint8_t>(checksum8(data) - h.fileChecksum) == 0;
  return h.fileChecksum == 0xAA;
}

uint16_t fvHeaderChecksum(std::span<const uint8_t> header, size_t headerLength) {
  uint16_t sum = 0;
  // Skips the checksum field at offset 50, so the result is the same whether or not that field is
  // already filled in.
  for (size_t i = 0; i + 1 < headerLength; i += 2)
    if (i != 50) sum = static_cast<uint16_t>(sum + getLe(header, i, 2));
  return static_cast<uint16_t>(0x10000 - sum);
}

void placeFileInVolume(std::span<uint8_t> volume, size_t offset, std::span<const uint8_t> ffsFile, bool erasePolarity) {
  std::copy(ffsFile.begin(), ffsFile.end(), volume.begin() + static_cast<ptrdiff_t>(offset));
  // Only the state byte is inverted: 0x07 is stored as 0xF8.
  if (erasePolarity) volume[offset + 23] = static_cast<uint8_t>(~ffsFile[23]);
}

Bytes makeFirmwareVolume(const std::vector<Bytes> &ffsFiles, size_t size) {
  if (size == 0 || size % kFvBlockSize != 0 || size < kFvHeaderSize) return {};
  Bytes fv;
  putLe(fv, 0, 8);
  putLe(fv, 0, 8);  // zero vector
  putGuid(fv, kFfs2FileSystemGuid);
  putLe(fv, size, 8);
  putLe(fv, kFvSignature, 4);
  putLe(fv, kOvmfFvAttributes, 4);
  putLe(fv, kFvHeaderSize, 2);
  putLe(fv, 0, 2);  // checksum, below
  putLe(fv, 0, 2);  // no extended header
  fv.push_back(0);  // reserved
  fv.push_back(2);  // revision
  putLe(fv, size / kFvBlockSize, 4);
  putLe(fv, kFvBlockSize, 4);
  putLe(fv, 0, 8);  // block map terminator
  setLe(fv, 50, fvHeaderChecksum(fv, kFvHeaderSize), 2);

  fv.resize(size, 0xFF);
  size_t at = kFvHeaderSize;
  for (const Bytes &f : ffsFiles) {
    // The header ends at 72, so a 30-byte first file ends at 102 and the next starts at 104; the
    // gap keeps its 0xFF. The length check below matters because placeFileInVolume reads byte 23
    // of the file.
    at = alignUp(at, 8);
    if (f.size() < kFfsHeaderSize || at + f.size() > size) return {};
    placeFileInVolume(fv, at, f, (kOvmfFvAttributes & kFvbErasePolarity) != 0);
    at += f.size();
  }
  return fv;
}

}  // namespace fwpack
