// Volume and section walks, and the decompress-insert-recompress edit of a
// platform image's DXE volume.
#include "VolumeEdit.h"

#include <algorithm>
#include <sstream>

#include "Ffs.h"
#include "Lzma.h"
#include "emu/Guid.h"

namespace fwpack {

namespace {
constexpr EFI_GUID kLzmaSectionGuid = {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};
constexpr uint8_t kFileTypeDxeCore = 0x05;

std::string hex(size_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

bool erased(std::span<const uint8_t> bytes, bool polarity) {
  uint8_t e = polarity ? 0xFF : 0x00;
  return std::all_of(bytes.begin(), bytes.end(), [e](uint8_t b) { return b == e; });
}

}  // namespace

FileWalk walkFiles(std::span<const uint8_t> volume, const VolumeInfo &info) {
  FileWalk w;
  size_t at = info.headerLength;
  w.freeOffset = at;
  for (;;) {
    at = alignUp(at, 8);
    FileRef f;
    switch (emu::fv::readFileFrame(volume, at, info.length, info.erasePolarity, f)) {
      case emu::fv::Frame::End: return w;
      case emu::fv::Frame::CutShort: w.error = "file header at " + hex(at) + " is cut short"; return w;
      case emu::fv::Frame::BadSize: w.error = "file at " + hex(at) + " has a bad size"; return w;
      case emu::fv::Frame::File: break;
    }
    w.files.push_back(f);
    at += f.size;
    w.freeOffset = at;
  }
}

std::optional<std::vector<SectionRef>> walkSections(std::span<const uint8_t> bytes) {
  std::vector<SectionRef> out;
  size_t at = 0;
  SectionRef s;
  EFI_STATUS st;
  while ((st = emu::fv::nextSection(bytes, at, s)) == EFI_SUCCESS) out.push_back(s);
  if (st != EFI_NOT_FOUND) return std::nullopt;
  return out;
}

InsertResult insertIntoCompressedDxeVolume(std::span<const uint8_t> image, const std::vector<Bytes> &ffsFiles) {
  InsertResult r;
  std::ostringstream report;
  auto fail = [&](std::string why) {
    r.error = std::move(why);
    return r;
  };

  // 1. The compressed section in the image's first volume.
  std::optional<VolumeInfo> outer = readVolumeHeader(image);
  if (!outer) return fail("the image does not start with a firmware volume");
  FileWalk outerFiles = walkFiles(image, *outer);
  if (!outerFiles.error.empty()) return fail("first volume: " + outerFiles.error);
  const FileRef *packed = nullptr;
  size_t packedIndex = 0;
  SectionRef lzmaSection;
  for (size_t i = 0; i < outerFiles.files.size() && packed == nullptr; ++i) {
    const FileRef &f = outerFiles.files[i];
    auto data = image.subspan(f.offset + f.headerSize, f.size - f.headerSize);
    auto sections = walkSections(data);
    if (!sections) continue;
    for (const SectionRef &s : *sections) {
      if (s.type == SectionGuidDefined && s.size >= s.headerSize + 20 &&
          getGuid(data, s.offset + s.headerSize) == kLzmaSectionGuid) {
        packed = &f;
        packedIndex = i;
        lzmaSection = s;
        break;
      }
    }
  }
  if (packed == nullptr) return fail("no LZMA-compressed section in the first volume");
  const size_t fileData = packed->offset + packed->headerSize;
  auto sectionBytes = image.subspan(fileData + lzmaSection.offset, lzmaSection.size);
  const size_t dataOffset = getLe(sectionBytes, lzmaSection.headerSize + 16, 2);
  if (dataOffset < lzmaSection.headerSize + 20 || dataOffset > lzmaSection.size)
    return fail("the compressed section's data offset is out of range");
  std::optional<Bytes> unpacked = lzmaAloneDecompress(sectionBytes.subspan(dataOffset));
  if (!unpacked) return fail("the compressed section does not decompress");
  report << "compressed file " << emu::toString(packed->name) << " at " << hex(packed->offset) << ": "
         << sectionBytes.size() - dataOffset << " bytes of LZMA, " << unpacked->size() << " bytes unpacked\n";

  // 2. The DXE volume among the unpacked volume-image sections.
  auto inner = walkSections(*unpacked);
  if (!inner) return fail("the unpacked data is not a list of sections");
  std::span<uint8_t> dxe;
  VolumeInfo dxeInfo;
  FileWalk dxeFiles;
  for (const SectionRef &s : *inner) {
    if (s.type != SectionFirmwareVolumeImage) continue;
    std::span<uint8_t> body = std::span(*unpacked).subspan(s.offset + s.headerSize, s.size - s.headerSize);
    std::optional<VolumeInfo> v = readVolumeHeader(body);
    if (!v) continue;
    FileWalk w = walkFiles(body, *v);
    if (w.error.empty() &&
        std::any_of(w.files.begin(), w.files.end(), [](const FileRef &f) { return f.type == kFileTypeDxeCore; })) {
      dxe = body;
      dxeInfo = *v;
      dxeFiles = std::move(w);
      break;
    }
  }
  if (dxe.empty()) return fail("no volume with a DXE core in the compressed section");
  report << "DXE volume: " << dxeInfo.length << " bytes, " << dxeFiles.files.size() << " files, "
         << dxeInfo.length - alignUp(dxeFiles.freeOffset, 8) << " bytes free\n";

  // 3. The new files, after the last one, in erased space.
  size_t at = dxeFiles.freeOffset;
  for (const Bytes &f : ffsFiles) {
    FfsHeader h = readFfsHeader(f);
    if (h.size != f.size() || !ffsChecksumsValid(f)) return fail("an input is not a well-formed FFS file");
    for (const FileRef &existing : dxeFiles.files)
      if (existing.name == h.name) return fail("the DXE volume already has a file " + emu::toString(h.name));
    at = alignUp(at, 8);
    if (at + f.size() > dxeInfo.length) return fail("the DXE volume has no room for " + emu::toString(h.name));
    if (!erased(dxe.subspan(at, f.size()), dxeInfo.erasePolarity))
      return fail("the DXE volume's space after its last file is not erased");
    emu::fv::placeFile(dxe, at, f, dxeInfo.erasePolarity);
    report << "inserted " << emu::toString(h.name) << " at " << hex(at) << " (" << f.size() << " bytes)\n";
    dxeFiles.files.push_back({at, f.size(), kFfsHeaderSize, h.name, h.type});
    at += f.size();
  }

  // 4. Recompressed section, rebuilt file, same place in the first volume.
  std::optional<Bytes> repacked = lzmaAloneCompress(*unpacked);
  if (!repacked) return fail("recompression failed");
  Bytes section;
  size_t newSectionSize = dataOffset + repacked->size();
  if (lzmaSection.headerSize != kSectionHeaderSize || newSectionSize > kMaxSectionSize)
    return fail("the recompressed section needs an extended size");
  putLe(section, newSectionSize, 3);
  section.insert(section.end(), sectionBytes.begin() + 3, sectionBytes.begin() + static_cast<ptrdiff_t>(dataOffset));
  section.insert(section.end(), repacked->begin(), repacked->end());

  Bytes file(image.begin() + static_cast<ptrdiff_t>(packed->offset),
             image.begin() + static_cast<ptrdiff_t>(fileData + lzmaSection.offset));
  file.insert(file.end(), section.begin(), section.end());
  size_t after = lzmaSection.offset + lzmaSection.size;  // sections following, re-aligned
  auto oldData = image.subspan(fileData, packed->size - packed->headerSize);
  if (auto rest = walkSections(oldData)) {
    for (const SectionRef &s : *rest) {
      if (s.offset < after) continue;
      file.resize(alignUp(file.size(), 4), 0);
      file.insert(file.end(), oldData.begin() + static_cast<ptrdiff_t>(s.offset),
                  oldData.begin() + static_cast<ptrdiff_t>(s.offset + s.size));
    }
  }
  if (packed->headerSize != kFfsHeaderSize || file.size() > 0xFFFFFF)
    return fail("the rebuilt compressed file needs a large-file header");
  setLe(file, 20, file.size(), 3);
  emu::fv::setFileChecksums(file, kFfsHeaderSize, file[emu::fv::kOffFileAttributes]);

  size_t limit = packedIndex + 1 < outerFiles.files.size() ? outerFiles.files[packedIndex + 1].offset : outer->length;
  if (packed->offset + file.size() > limit)
    return fail("the recompressed file (" + std::to_string(file.size()) + " bytes) does not fit before " + hex(limit));
  r.image.assign(image.begin(), image.end());
  std::fill(r.image.begin() + static_cast<ptrdiff_t>(packed->offset), r.image.begin() + static_cast<ptrdiff_t>(limit),
            outer->erasePolarity ? 0xFF : 0x00);
  std::copy(file.begin(), file.end(), r.image.begin() + static_cast<ptrdiff_t>(packed->offset));
  report << "compressed file rebuilt: " << packed->size << " -> " << file.size() << " bytes (room up to " << hex(limit)
         << ")\n";
  r.report = report.str();
  return r;
}

}  // namespace fwpack
