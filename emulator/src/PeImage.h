// PE32+ images as the firmware build ships them (<Name>.efi): header checks,
// placement below 4 GiB, section copies, base relocations and per-section page
// protections. Used by the image loader beside the shared-object path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emu {

struct PeMapping {
  uintptr_t base = 0;           // where the image (its headers first) is mapped
  size_t size = 0;              // SizeOfImage rounded up to whole pages
  uintptr_t entry = 0;          // absolute address of the entry point
  uint16_t subsystem = 0;       // 11 boot-service driver, 12 runtime driver
  void *reservation = nullptr;  // the whole mapping, guard pages included
  size_t reservationSize = 0;
  struct Export {
    std::string name;
    uint32_t rva = 0;
  };
  std::vector<Export> exports;  // named exports, if the image has an export directory
  std::string linkMap;          // the link map written beside the file, if any (<Name>.map)
};

inline constexpr uint16_t kPeSubsystemBootServiceDriver = 11;
inline constexpr uint16_t kPeSubsystemRuntimeDriver = 12;

// Checks the file and maps it. On failure returns nothing and says why in
// `error` (one line, naming the offending header field, section or relocation).
std::optional<PeMapping> mapPeImage(std::span<const uint8_t> file, std::string &error);
void unmapPeImage(PeMapping &m);

}  // namespace emu
