/*
 * Turns the state a platform holds after a boot into a directory of files. writeDump looks up the
 * models on the platform and passes those it finds to helpers, which write their files and append
 * to two things they share: the list of relative names and the README text. README.txt therefore
 * has to be written last. A failed write becomes a std::runtime_error that ends the dump and
 * leaves the files already written in place.
 */
#include "Dump.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

#include "AcpiSupport.h"
#include "BootScriptSave.h"
#include "LegacyRegion.h"
#include "Smbios.h"

namespace fwsim {

namespace fs = std::filesystem;

namespace {

// Replaces an existing file. The stream is tested once, after close(): a failed open or write
// leaves its error state set, and closing flushes the buffer, so a disk that fills up at the end
// is noticed as well.
void writeFile(const fs::path &path, const void *bytes, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
  f.close();
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const fs::path &path, const std::string &text) { writeFile(path, text.data(), text.size()); }

std::string hexByte(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02x", b);
  return s;
}

// "ASF!" -> "ASF_": letters and digits stay, anything else a shell or a file
// system might mind becomes "_".
std::string tableFileStem(const std::string &signature) {
  std::string s;
  // The loop variable is unsigned because isalnum is undefined for negative values, which a plain
  // char above 0x7F may have.
  for (unsigned char c : signature) s += std::isalnum(c) ? static_cast<char>(c) : '_';
  return s.empty() ? "____" : s;
}

void dumpAcpi(const emu::AcpiSupport &acpi, const fs::path &dir, std::vector<std::string> &files, std::string &readme) {
  if (acpi.tables().empty()) return;
  fs::create_directories(dir / "acpi");
  std::map<std::string, int> seen;
  for (auto &t : acpi.tables()) {
    auto stem = tableFileStem(t.signature());
    // Counted by file stem, not by signature: tables "ASF!" and "ASF_" both have the stem "ASF_",
    // so the second becomes ASF_2.dat instead of overwriting the first.
    int n = ++seen[stem];
    auto name = "acpi/" + stem + (n > 1 ? std::to_string(n) : "") + ".dat";
    if (!emu::AcpiSupport::writeTableFile(t, (dir / name).string()))
      throw std::runtime_error("cannot write " + (dir / name).string());
    files.push_back(name);
    readme += name + "\n    ACPI table \"" + t.signature() + "\" (" + std::to_string(t.bytes.size()) +
              " bytes, installed by " + t.image + "), raw. Disassemble: iasl -d " + name + "\n";
  }
}

void dumpSmbios(const emu::Smbios &smbios, const fs::path &dir, std::vector<std::string> &files, std::string &readme) {
  if (!smbios.writeDump((dir / "smbios.bin").string()))
    throw std::runtime_error("cannot write " + (dir / "smbios.bin").string());
  files.push_back("smbios.bin");
  readme += "smbios.bin\n    The " + std::to_string(smbios.structures().size()) +
            " SMBIOS structure(s) the drivers added, with an entry point at offset 0. Decode: dmidecode "
            "--from-dump smbios.bin\n";
}

void dumpBootScript(const emu::BootScriptSave &script, const fs::path &dir, std::vector<std::string> &files,
                    std::string &readme) {
  std::string text = "# S3 resume boot script: " + std::to_string(script.entries().size()) +
                     " entries, performed in this order on resume.\n"
                     "# Configuration addresses are bus:device.function and register; MEM_WRITE addresses are "
                     "physical.\n";
  size_t index = 0;
  for (auto &e : script.entries()) {
    char number[16];
    // Numbers start at 0 and are right-aligned to four places, which keeps the entries in line up
    // to 9999.
    std::snprintf(number, sizeof number, "%4zu  ", index++);
    text += number + script.entryText(e) + "\n";
    // The line shortens long writes; the bytes follow in full.
    if (e.data.size() > 8) {
      text += "      data:";
      for (auto b : e.data) text += " " + hexByte(b);
      text += "\n";
    }
  }
  writeText(dir / "s3-boot-script.txt", text);
  files.push_back("s3-boot-script.txt");
  readme += "s3-boot-script.txt\n    The S3 resume script, one entry a line.\n";
}

void dumpLegacyRegion(emu::Platform &p, const emu::LegacyRegion *region, const fs::path &dir,
                      std::vector<std::string> &files, std::string &readme) {
  // The bytes come from the platform itself, so this file is written even when region is null.
  // Only the lock table below needs the model.
  writeFile(dir / "legacy-region.bin", p.legacyRegion(), emu::Platform::kLegacySize);
  files.push_back("legacy-region.bin");
  readme +=
      "legacy-region.bin\n    The legacy region 0xE0000-0xFFFFF at the end of the boot (offset 0 is "
      "physical address 0xE0000). View: xxd -o 0xE0000 legacy-region.bin | less\n";
  if (!region) return;
  std::string text = "# Write protection of the legacy region, per 16 KiB block, at the end of the boot.\n";
  // Subtracting 1 makes the printed end inclusive: a 16 KiB block at 0xE0000 reads E0000-E3FFF,
  // and the next starts at E4000.
  for (uint32_t a = emu::LegacyRegion::kBase; a < emu::LegacyRegion::kEnd; a += emu::LegacyRegion::kGranularity) {
    char line[64];
    std::snprintf(line, sizeof line, "%05X-%05X  %s\n", a, a + emu::LegacyRegion::kGranularity - 1,
                  region->locked(a) ? "locked" : "unlocked");
    text += line;
  }
  writeText(dir / "legacy-region.txt", text);
  files.push_back("legacy-region.txt");
  readme += "legacy-region.txt\n    Which 16 KiB blocks of the region were write-protected at the end.\n";
}

}  // namespace

// Models that are not attached are skipped, because find gives null for them. The order of the
// calls is also the order of the returned names and of the README entries.
std::vector<std::string> writeDump(emu::Platform &p, const fs::path &dir) {
  std::error_code ec;
  // A directory that already exists is no error here, and files in it that this dump does not
  // write stay as they are.
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());

  std::vector<std::string> files;
  std::string readme =
      "What the drivers produced in boot " + std::to_string(p.boot()) + ", written by fwsim run --dump.\n\n";
  if (auto *acpi = p.find<emu::AcpiSupport>()) dumpAcpi(*acpi, dir, files, readme);
  if (auto *smbios = p.find<emu::Smbios>()) dumpSmbios(*smbios, dir, files, readme);
  if (auto *script = p.find<emu::BootScriptSave>()) dumpBootScript(*script, dir, files, readme);
  dumpLegacyRegion(p, p.find<emu::LegacyRegion>(), dir, files, readme);

  // One snapshot serves both the saved file and the variable count in the README, so the two
  // agree.
  auto nv = p.nvSnapshot();
  try {
    nv.saveFile((dir / "nvstore.json").string());
  } catch (const std::exception &e) {
    // Wrapped so that the message names the file, as the other write errors do, and keeps the
    // original reason.
    throw std::runtime_error("cannot write " + (dir / "nvstore.json").string() + ": " + e.what());
  }
  files.push_back("nvstore.json");
  readme += "nvstore.json\n    The non-volatile store: " + std::to_string(nv.variables.size()) +
            " non-volatile variable(s) and the device NVRAM. fwsim run --nvram nvstore.json boots from it.\n";

  // The text is complete only now. README.txt is in the returned list but has no entry in its own
  // text.
  writeText(dir / "README.txt", readme);
  files.push_back("README.txt");
  return files;
}

}  // namespace fwsim
