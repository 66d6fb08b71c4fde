#include "ImageKindOption.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <map>
#include <vector>

namespace fwsim {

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
    if (auto k = emu::imageKindFromName(env)) return *k;
  }
  return emu::ImageKind::Efi;
}

void listImagesByKind(std::ostream &out) {
  std::map<std::string, std::vector<std::string>> kinds;  // image -> kinds
  std::map<std::string, std::string> dirs;
  for (auto kind : {emu::ImageKind::Efi, emu::ImageKind::So}) {
    emu::PlatformOptions po;
    po.imageKind = kind;
    emu::Platform platform(po);
    dirs[emu::imageKindName(kind)] = kind == emu::ImageKind::Efi ? platform.efiImageDir() : platform.imageDir();
    for (auto &name : platform.availableImages()) kinds[name].push_back(emu::imageKindName(kind));
  }
  out << "Driver images (kinds: efi = PE32+ as shipped, in " << dirs["efi"] << "; so = host build, in " << dirs["so"]
      << "; run uses " << emu::imageKindName(runImageKind({})) << " unless --image-kind says otherwise):\n";
  if (kinds.empty()) out << "  (none found)\n";
  for (auto &[name, ks] : kinds) {
    out << "  " << name;
    for (size_t i = name.size(); i < 14; ++i) out << ' ';
    for (size_t i = 0; i < ks.size(); ++i) out << (i ? " " : "") << ks[i];
    out << '\n';
  }
}

}  // namespace fwsim
