// What the drivers produced in a boot, written as files the usual tools open:
//
//   acpi/<SIG>.dat      each installed ACPI table, raw (iasl -d acpi/ASF_.dat);
//                       characters a file name should not hold become "_",
//                       a second table of one signature is <SIG>2.dat
//   smbios.bin          the SMBIOS structures (dmidecode --from-dump smbios.bin)
//   s3-boot-script.txt  the S3 resume script, one entry a line
//   legacy-region.bin   0xE0000-0xFFFFF as it stands (128 KiB; offset 0 is 0xE0000)
//   legacy-region.txt   the lock state of each 16 KiB block
//   nvstore.json        the non-volatile store (the format of fwsim --nvram)
//   README.txt          what each file is and how to open it
//
// A file is written only when its model is attached (the NV store and the
// legacy region's bytes always): each model writes its own (ModelSpec::dump).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "emu/Platform.h"

namespace fwsim {

// The dump directory as a model writes into it: each file it writes is listed
// and described in the README.
struct DumpFiles {
  std::filesystem::path dir;
  std::vector<std::string> files;  // relative to dir, in the order written
  std::string readme;

  // Writes `name` (relative to dir) and notes it in the README with `about`.
  void write(const std::string &name, const void *bytes, size_t size, const std::string &about);
  void text(const std::string &name, const std::string &text, const std::string &about) {
    write(name, text.data(), text.size(), about);
  }
  // A file written by other means, noted like the others.
  void noted(const std::string &name, const std::string &about);
};

// Writes the files into `dir` (created if needed) and returns their paths
// relative to it; throws std::runtime_error naming the file that could not
// be written.
std::vector<std::string> writeDump(emu::Platform &platform, const std::filesystem::path &dir);

}  // namespace fwsim
