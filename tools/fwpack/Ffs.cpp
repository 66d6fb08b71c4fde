// Section, firmware-file and firmware-volume layouts.
#include "Ffs.h"

namespace fwpack {

Bytes makeSection(uint8_t type, std::span<const uint8_t> body) {
  if (kSectionHeaderSize + body.size() > kMaxSectionSize) return {};
  Bytes out;
  emu::fv::appendSection(out, type, body);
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
    data.resize(alignUp(data.size(), 4), 0);
    data.insert(data.end(), s.begin(), s.end());
  }
  if (kFfsHeaderSize + data.size() > 0xFFFFFF) return {};  // the tool writes no large-file header
  return emu::fv::fileBytes(name, type, kFfsAttribChecksum, data);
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
  return emu::fv::fileChecksumsValid(file.first(h.size), kFfsHeaderSize);
}

Bytes makeFirmwareVolume(const std::vector<Bytes> &ffsFiles, size_t size) {
  return emu::fv::volumeBytes(ffsFiles, size, kFfs2FileSystemGuid);
}

}  // namespace fwpack
