// fwpack: packages driver images for a platform firmware build (dependency
// expressions, FFS files, module descriptions, FDF lines, firmware volumes)
// and adds FFS files to an existing platform image's DXE volume.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "Depex.h"
#include "Ffs.h"
#include "Package.h"
#include "PackageGuids.h"
#include "VolumeEdit.h"
#include "emu/Guid.h"

namespace fs = std::filesystem;
using namespace fwpack;

namespace {

std::optional<Bytes> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const fs::path &path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool writeText(const fs::path &path, const std::string &text) {
  return writeFile(path, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

int failure(const std::string &message) {
  std::cerr << "fwpack: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"fwpack: package driver images for a platform firmware build"};
  app.require_subcommand(1);

  std::string expr, output;
  auto *depex = app.add_subcommand("depex", "compile an infix dependency expression into a raw .depex file");
  depex->add_option("expression", expr, "e.g. \"gEfiVariableArchProtocolGuid AND gEfiSmbusHcProtocolGuid\"")
      ->required();
  depex->add_option("-o,--out", output, "the .depex file")->required();

  std::string input;
  auto *decode = app.add_subcommand("decode", "check a raw .depex file and print it as opcodes");
  decode->add_option("file", input)->required()->check(CLI::ExistingFile);
  bool registry = false;
  decode->add_flag("--registry", registry, "GUIDs in registry form, not by name");

  DriverModule module;
  std::string efi, guidText;
  module.version = "1.0";
  module.buildNumber = 1;
  auto *package = app.add_subcommand("package", "write <out>/<name>.{efi,depex,inf,ffs} for one driver");
  package->add_option("--name", module.name, "image base name")->required();
  package->add_option("--efi", efi, "the PE32+ image")->required()->check(CLI::ExistingFile);
  package->add_option("--depex", module.depexText, "infix dependency expression")->required();
  package->add_option("--guid", guidText, "file GUID (default: the shipped driver's own)");
  package->add_option("--version", module.version, "version string");
  package->add_option("--build-number", module.buildNumber, "version section build number");
  package->add_option("--out", output, "package folder")->required();

  std::string packageDir = "Drivers";
  std::vector<std::string> folders;
  auto *fdf = app.add_subcommand("fdf", "write the FDF lines for the drivers packaged in the given folders");
  fdf->add_option("folders", folders, "package folders <dir>/<Name>/ holding <Name>.inf")->required();
  fdf->add_option("--package-dir", packageDir, "where the platform keeps the package folders");
  fdf->add_option("-o,--out", output)->required();

  std::vector<std::string> ffsFiles;
  size_t size = 0x10000;
  auto *fv = app.add_subcommand("fv", "write a firmware volume holding the given FFS files");
  fv->add_option("files", ffsFiles)->required()->check(CLI::ExistingFile);
  fv->add_option("--size", size, "volume size, a multiple of 4096");
  fv->add_option("-o,--out", output)->required();

  std::string image;
  auto *insert = app.add_subcommand("insert", "add FFS files to the compressed DXE volume of a platform image");
  insert->add_option("files", ffsFiles)->required()->check(CLI::ExistingFile);
  insert->add_option("--image", image)->required()->check(CLI::ExistingFile);
  insert->add_option("-o,--out", output)->required();

  CLI11_PARSE(app, argc, argv);

  if (*depex) {
    DepexCompiled c = compileDepex(expr, knownGuidByName);
    if (!c.error.empty()) return failure("dependency expression: " + c.error);
    return writeFile(output, c.bytes) ? 0 : failure("cannot write " + output);
  }
  if (*decode) {
    auto bytes = readFile(input);
    if (!bytes) return failure("cannot read " + input);
    DepexDecoded d = decodeDepex(
        *bytes, registry ? GuidNamer([](const EFI_GUID &g) { return emu::toString(g); }) : GuidNamer(knownGuidName));
    if (!d.error.empty()) return failure(input + ": malformed dependency expression: " + d.error);
    std::cout << d.text << "\n";
    return 0;
  }
  if (*package) {
    if (!guidText.empty()) {
      auto g = emu::parseGuid(guidText);
      if (!g) return failure("--guid: not a GUID: " + guidText);
      module.fileGuid = *g;
    } else if (auto g = driverFileGuid(module.name)) {
      module.fileGuid = *g;
    } else {
      return failure(module.name + " is not a shipped driver: give its --guid");
    }
    auto pe32 = readFile(efi);
    if (!pe32) return failure("cannot read " + efi);
    DriverPackage p = buildDriverPackage(module, *pe32);
    if (!p.error.empty()) return failure(p.error);
    fs::path dir(output);
    std::error_code ec;
    fs::create_directories(dir, ec);
    bool ok = writeFile(dir / (module.name + ".efi"), *pe32) && writeFile(dir / (module.name + ".depex"), p.depex) &&
              writeFile(dir / (module.name + ".ffs"), p.ffs) && writeText(dir / (module.name + ".inf"), p.inf);
    return ok ? 0 : failure("cannot write into " + output);
  }
  if (*fdf) {
    std::vector<DriverModule> modules;
    for (const std::string &folder : folders) {
      fs::path dir(folder);
      std::string name = dir.filename().empty() ? dir.parent_path().filename().string() : dir.filename().string();
      auto inf = readFile((dir / (name + ".inf")).string());
      DriverModule m;
      if (!inf || !readModuleDescription(std::string(inf->begin(), inf->end()), m))
        return failure(folder + ": no readable " + name + ".inf");
      modules.push_back(m);
    }
    return writeText(output, fdfSnippet(modules, packageDir)) ? 0 : failure("cannot write " + output);
  }
  if (*fv) {
    std::vector<Bytes> files;
    for (const std::string &f : ffsFiles) {
      auto bytes = readFile(f);
      if (!bytes || !ffsChecksumsValid(*bytes)) return failure(f + ": not a well-formed FFS file");
      files.push_back(std::move(*bytes));
    }
    Bytes volume = makeFirmwareVolume(files, size);
    if (volume.empty()) return failure("the files do not fit a volume of " + std::to_string(size) + " bytes");
    return writeFile(output, volume) ? 0 : failure("cannot write " + output);
  }
  if (*insert) {
    auto bytes = readFile(image);
    if (!bytes) return failure("cannot read " + image);
    std::vector<Bytes> files;
    for (const std::string &f : ffsFiles) {
      auto b = readFile(f);
      if (!b) return failure("cannot read " + f);
      files.push_back(std::move(*b));
    }
    InsertResult r = insertIntoCompressedDxeVolume(*bytes, files);
    if (!r.error.empty()) return failure(image + ": " + r.error);
    std::cout << r.report;
    return writeFile(output, r.image) ? 0 : failure("cannot write " + output);
  }
  return 0;
}
