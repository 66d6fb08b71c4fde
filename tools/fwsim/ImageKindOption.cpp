/*
 * Settles which build of the driver images is booted and prints the images that can be found.
 * Command-line parsing fills an ImageKindChoice, which is afterwards resolved through the option,
 * the environment and a default, in that order. The listing sets up one platform per kind, merges
 * the image names they report, and asks the same resolver which kind a plain run would use.
 */
#include "ImageKindOption.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "DefaultNotebook.h"

namespace fwsim {

// CLI11 keeps references to the fields of choice and writes them while parsing, so choice must
// still exist then.
void addImageKindOptions(CLI::App &run, ImageKindChoice &choice) {
  run.add_option("--image-kind", choice.kind,
                 "Build of the driver images to boot: efi (the PE32+ files the firmware build ships; the default) or "
                 "so (the host build's shared objects)")
      ->check(CLI::IsMember({"so", "efi"}));
  run.add_option("--efi-dir", choice.efiDir, "Directory of the .efi driver images");
}

emu::ImageKind runImageKind(const ImageKindChoice &choice) {
  if (auto k = emu::imageKindFromName(choice.kind)) return *k;
  if (const char *env = std::getenv("FWSIM_IMAGE_KIND"); env != nullptr && *env != '\0') {
    // An unknown name in the variable raises no error and ends at efi, whereas IsMember has
    // already checked the option's value.
    if (auto k = emu::imageKindFromName(env)) return *k;
  }
  return emu::ImageKind::Efi;
}

void listImagesByKind(std::ostream &out, const std::string &imageDir, const std::string &efiDir) {
  std::map<std::string, std::vector<std::string>> kinds;  // image -> kinds
  std::map<std::string, std::string> dirs;
  for (auto kind : {emu::ImageKind::Efi, emu::ImageKind::So}) {
    emu::PlatformOptions po;
    po.imageKind = kind;
    po.imageDir = imageDir;
    po.efiImageDir = efiDir;
    emu::Platform platform(po);
    dirs[emu::imageKindName(kind)] = kind == emu::ImageKind::Efi ? platform.efiImageDir() : platform.imageDir();
    // Efi is visited first, so an image present in both builds is shown as "efi so".
    for (auto &name : platform.availableImages()) kinds[name].push_back(emu::imageKindName(kind));
  }
  // The notebook's drivers are the images the default boot dispatches; the
  // others (test images, the QEMU companion) exist for the tests.
  auto drivers = notebook::dispatchOrder();
  auto isDriver = [&](const std::string &name) {
    return std::find(drivers.begin(), drivers.end(), name) != drivers.end();
  };
  size_t width = 0;
  for (auto &[name, ks] : kinds) width = std::max(width, name.size());
  auto print = [&](bool driver) {
    bool any = false;
    for (auto &[name, ks] : kinds) {
      if (isDriver(name) != driver) continue;
      any = true;
      // The width spans both groups, so their columns line up: with a longest name of 10, a name
      // of 7 gets 5 spaces.
      out << "  " << name << std::string(width - name.size() + 2, ' ');
      for (size_t i = 0; i < ks.size(); ++i) out << (i ? " " : "") << ks[i];
      out << '\n';
    }
    return any;
  };
  out << "Driver images (kinds: efi = PE32+ as shipped, in " << dirs["efi"] << "; so = host build, in " << dirs["so"]
      << "; run uses " << emu::imageKindName(runImageKind({})) << " unless --image-kind says otherwise):\n";
  if (!print(true)) out << "  (none found)\n";
  bool tests = std::any_of(kinds.begin(), kinds.end(), [&](auto &k) { return !isDriver(k.first); });
  if (tests) {
    out << "Test images (used by the tests, not part of the notebook):\n";
    print(false);
  }
}

}  // namespace fwsim
