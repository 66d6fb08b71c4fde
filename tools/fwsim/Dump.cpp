/*
 * Gathers one boot's results into a directory. writeDump hands a shared DumpFiles to each model
 * that has a dump hook, then adds the legacy region and the store. Names and README text build up
 * along the way, so README.txt must come last. A failure throws and leaves earlier files in place.
 */
#include "Dump.h"

#include <fstream>
#include <stdexcept>

#include "models/Model.h"

namespace fwsim {

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const void *bytes, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
  // Closing flushes buffered bytes, so a late failure such as a full disk still reaches the check
  // below, as does a failed open.
  f.close();
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void DumpFiles::write(const std::string &name, const void *bytes, size_t size, const std::string &about) {
  // Throws before the name is noted. A subdirectory in `name` must already exist, since opening a
  // stream creates none.
  writeFile(dir / name, bytes, size);
  noted(name, about);
}

void DumpFiles::noted(const std::string &name, const std::string &about) {
  files.push_back(name);
  readme += name + "\n    " + about + "\n";
}

std::vector<std::string> writeDump(emu::Platform &p, const fs::path &dir) {
  std::error_code ec;
  // A directory that already exists is no error; old files in it stay.
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());

  DumpFiles d{
      dir, {}, "What the drivers produced in boot " + std::to_string(p.boot()) + ", written by fwsim run --dump.\n\n"};
  for (auto &m : modelTable())
    if (m.dump) m.dump(p, d);
  d.write("legacy-region.bin", p.legacyRegion(), emu::Platform::kLegacySize,
          "The legacy region 0xE0000-0xFFFFF at the end of the boot (offset 0 is physical address 0xE0000). "
          "View: xxd -o 0xE0000 legacy-region.bin | less");

  auto nv = p.nvSnapshot();
  try {
    nv.saveFile((dir / "nvstore.json").string());
  } catch (const std::exception &e) {
    throw std::runtime_error("cannot write " + (dir / "nvstore.json").string() + ": " + e.what());
  }
  d.noted("nvstore.json", "The non-volatile store: " + std::to_string(nv.variables.size()) +
                              " non-volatile variable(s) and the device NVRAM. fwsim run --nvram nvstore.json boots "
                              "from it.");
  // Bypasses DumpFiles::write, whose note would come after the text was saved.
  writeFile(dir / "README.txt", d.readme.data(), d.readme.size());
  d.files.push_back("README.txt");
  return d.files;
}

}  // namespace fwsim
