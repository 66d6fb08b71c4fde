// Reading firmware volumes and adding files to an existing platform image:
// the DXE volume inside the LZMA-compressed section of the image's main
// volume (the layout of a typical OVMF build).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Bytes.h"

namespace fwpack {

struct VolumeInfo {
  size_t length = 0;
  size_t headerLength = 0;
  size_t extHeaderOffset = 0;
  bool erasePolarity = false;
};
// Nothing unless the bytes start with a well-formed volume header (signature,
// length inside the bytes, header checksum).
std::optional<VolumeInfo> readVolumeHeader(std::span<const uint8_t> bytes);

struct FileRef {
  size_t offset = 0;  // from the volume's start
  size_t size = 0;    // header included
  size_t headerSize = 0;
  EFI_GUID name{};
  uint8_t type = 0;
};
struct FileWalk {
  std::vector<FileRef> files;
  size_t freeOffset = 0;  // first byte after the last file
  std::string error;
};
FileWalk walkFiles(std::span<const uint8_t> volume, const VolumeInfo &info);

struct SectionRef {
  size_t offset = 0;  // from the start of the walked bytes
  size_t size = 0;
  size_t headerSize = 0;
  uint8_t type = 0;
};
// The sections in a file's data (or in a decompressed section body).
std::optional<std::vector<SectionRef>> walkSections(std::span<const uint8_t> bytes);

struct InsertResult {
  Bytes image;
  std::string report;  // what was found and where the files went
  std::string error;
};
// Adds stand-alone FFS files to the DXE volume (the volume holding the DXE
// core) that is compressed inside the image's first volume.
InsertResult insertIntoCompressedDxeVolume(std::span<const uint8_t> image, const std::vector<Bytes> &ffsFiles);

}  // namespace fwpack
