// Non-volatile state that survives a simulated reboot: the non-volatile
// variables and device NVRAM blobs. Saved to and loaded from a JSON file,
// written atomically (a new file renamed over the old one).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "efi/EfiBase.h"

namespace emu {

struct StoredVariable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

struct NvStore {
  std::vector<StoredVariable> variables;              // non-volatile ones only
  std::map<std::string, std::vector<uint8_t>> blobs;  // device NVRAM by key

  // Throws std::runtime_error with a one-line reason on a malformed file.
  static NvStore loadFile(const std::string &path);
  void saveFile(const std::string &path) const;
  // The same without the file: the store a file's text holds (an error names
  // `path` as loadFile's does), and the text saveFile writes.
  static NvStore fromText(const std::string &text, const std::string &path);
  std::string toText() const;
};

}  // namespace emu
