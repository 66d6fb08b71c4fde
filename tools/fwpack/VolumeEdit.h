// Reading firmware volumes and adding files to an existing platform image:
// the DXE volume inside the LZMA-compressed section of the image's main
// volume (the layout of a typical OVMF build).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Bytes.h"
#include "models/FvWalk.h"

namespace fwpack {

// Nothing unless the bytes start with a well-formed volume header (signature,
// length inside the bytes, header checksum).
using VolumeInfo = emu::fv::VolumeHeader;
using emu::fv::readVolumeHeader;

// A file's place: offset from the volume's start, size with the header.
using FileRef = emu::fv::FileFrame;
struct FileWalk {
  std::vector<FileRef> files;
  size_t freeOffset = 0;  // first byte after the last file
  std::string error;
};
FileWalk walkFiles(std::span<const uint8_t> volume, const VolumeInfo &info);

// A section's place: offset from the start of the walked bytes.
using SectionRef = emu::fv::SectionFrame;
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
