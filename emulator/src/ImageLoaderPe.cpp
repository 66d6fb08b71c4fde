// The PE path of the image loader: every load of <Name>.efi maps the file
// afresh (PeImage.cpp), so each instance has its own data, as a DXE core's
// loads do. The image reaches hardware with port instructions and device-window
// loads and stores, which the platform traps (TrapSignal.cpp).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "PeImage.h"
#include "PlatformImpl.h"

#ifndef EMU_DEFAULT_EFI_DIR
#define EMU_DEFAULT_EFI_DIR "efi"
#endif

namespace emu {

namespace {
namespace fs = std::filesystem;
constexpr size_t kMaxEfiFile = 64u << 20;
}  // namespace

const char *imageKindName(ImageKind k) { return k == ImageKind::Efi ? "efi" : "so"; }

std::optional<ImageKind> imageKindFromName(std::string_view name) {
  if (name == "so") return ImageKind::So;
  if (name == "efi") return ImageKind::Efi;
  return std::nullopt;
}

void chooseEfiImages(const PlatformOptions &o, ImageKind &kind, std::string &efiDir) {
  if (o.imageKind) {
    kind = *o.imageKind;
  } else if (const char *env = std::getenv("FWSIM_IMAGE_KIND"); env != nullptr && *env != '\0') {
    auto k = imageKindFromName(env);
    if (!k) throw std::invalid_argument(std::string("FWSIM_IMAGE_KIND=") + env + ": the image kind is so or efi");
    kind = *k;
  } else {
    kind = ImageKind::So;
  }
  if (!o.efiImageDir.empty()) efiDir = o.efiImageDir;
  else if (const char *env = std::getenv("FWSIM_EFI_DIR"); env != nullptr && *env != '\0') efiDir = env;
  else efiDir = EMU_DEFAULT_EFI_DIR;
}

EFI_STATUS Platform::Impl::mapEfiImage(const std::string &name, Image &img, std::string &why) {
  std::string src = efiImageDir + "/" + name + ".efi";
  std::error_code ec;
  if (name.empty() || name.find('/') != std::string::npos || !fs::is_regular_file(src, ec)) {
    why = "no image " + src;
    return EFI_NOT_FOUND;
  }
  auto bytes = fs::file_size(src, ec);
  if (ec || bytes > kMaxEfiFile) {
    why = "cannot read " + src + (ec ? ": " + ec.message() : ": larger than 64 MiB");
    return EFI_LOAD_ERROR;
  }
  std::vector<uint8_t> file(bytes);
  std::ifstream in(src, std::ios::binary);
  if (!in.read(reinterpret_cast<char *>(file.data()), static_cast<std::streamsize>(file.size()))) {
    why = "cannot read " + src;
    return EFI_LOAD_ERROR;
  }
  std::string error;
  auto m = mapPeImage(file, error);
  if (!m) {
    why = src + ": " + error;
    return EFI_LOAD_ERROR;
  }
  img.pe = std::make_shared<PeMapping>(std::move(*m));
  if (std::string map = efiImageDir + "/" + name + ".map"; fs::is_regular_file(map, ec)) img.pe->linkMap = map;
  img.base = img.pe->base;
  img.size = img.pe->size;
  img.entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(img.pe->entry);
  return EFI_SUCCESS;
}

void unmapEfiImage(Platform::Image &img) {
  unmapPeImage(*img.pe);
  img.pe.reset();
}

// Exports first; then the link map the build may write beside the image
// ("Publics by Value" lines: section:offset, name, Rva+Base with a base of 0),
// where a C++ name appears decorated ("?Name@@...").
void *efiImageSymbol(const Platform::Image &img, const char *symbol) {
  for (const auto &e : img.pe->exports)
    if (e.name == symbol) return reinterpret_cast<void *>(img.pe->base + e.rva);
  if (img.pe->linkMap.empty()) return nullptr;
  std::ifstream map(img.pe->linkMap);
  std::string line, decorated = std::string("?") + symbol + "@@";
  while (std::getline(map, line)) {
    std::istringstream in(line);
    std::string where, name, rvaText;
    if (!(in >> where >> name >> rvaText) || where.size() != 13 || where[4] != ':' || rvaText.size() != 16) continue;
    if (name != symbol && name.rfind(decorated, 0) != 0) continue;
    uint64_t rva = std::strtoull(rvaText.c_str(), nullptr, 16);
    if (rva != 0 && rva < img.pe->size) return reinterpret_cast<void *>(img.pe->base + rva);
  }
  return nullptr;
}

bool isRuntimeDriver(const PeMapping &m) { return m.subsystem == kPeSubsystemRuntimeDriver; }

ImageKind Platform::imageKind() const { return impl_->kind; }
const std::string &Platform::efiImageDir() const { return impl_->efiImageDir; }

}  // namespace emu
