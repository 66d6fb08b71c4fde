// The image loader: every load of a host image gets a copy of its shared
// object that no other live load holds, with fresh globals and its own support
// library, as a firmware image loaded from a volume would (ImageCache: the
// copies stay loaded, and their writable state is put back between loads).
// The copy's address range is recorded for caller attribution.
#include <dlfcn.h>

#include <filesystem>
#include <map>

#include "ImageCache.h"
#include "PlatformImpl.h"
#include "Trap.h"
#include "efi/guid/DriverFileNames.h"
#include "emu/ImageCalls.h"

namespace emu {

namespace {
namespace fs = std::filesystem;
}  // namespace

// The result depends on the name alone, which loadImageFromDevicePath relies on: it finds an image
// by computing this again for each available name.
EFI_GUID Platform::imageFileGuid(const std::string &name) {
  // The shipped drivers have the file names their packaged firmware volume uses.
  for (const DRIVER_FILE_NAME &f : gDriverFileNames)
    if (name == f.ImageName) return f.FileGuid;
  // Any other image: name-based and stable, two FNV-1a hashes of the name, with
  // the version and variant bits of a name-based GUID.
  auto fnv = [&](uint64_t h) {
    for (unsigned char c : name) {
      h ^= c;
      h *= 0x100000001B3ull;
    }
    return h;
  };
  // Hashing the same bytes from two starting values gives the 128 bits a GUID needs out of a
  // 64-bit hash.
  uint64_t a = fnv(0xCBF29CE484222325ull), b = fnv(0x84222325CBF29CE4ull ^ 0x5A5A5A5A5A5A5A5Aull);
  EFI_GUID g{};
  g.Data1 = static_cast<uint32_t>(a >> 32);
  g.Data2 = static_cast<uint16_t>(a >> 16);
  // The low 12 bits of the hash stay and the top four become the version, 5: 0xABCD turns into
  // 0x5BCD.
  g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x5000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
  // The top two bits become binary 10, the variant: 0xFF turns into 0xBF.
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

EFI_GUID Platform::firmwareVolumeGuid() {
  return {0x6B3E1F2A, 0x4C1D, 0x4E7F, {0x9A, 0x21, 0x5D, 0x0C, 0x7E, 0x33, 0xB8, 0x14}};
}

// loadImage puts an image in the list before it sets the handle, so a null handle is refused
// outright rather than left to the comparison.
Platform::Image *Platform::Impl::imageOf(EFI_HANDLE h) const {
  for (auto &i : images)
    if (i->handle == h && h != nullptr) return i.get();
  return nullptr;
}

// Every check that can fail comes before the image joins `images`, so a failed load leaves no
// entry there. Failures go through `fail`, which traces the reason, sets `status` if the caller
// gave one, and returns null.
EFI_HANDLE Platform::Impl::loadImage(const std::string &name, const std::string &instanceIn, EFI_STATUS *status) {
  auto fail = [&](EFI_STATUS st, const std::string &why) -> EFI_HANDLE {
    emit("image.load", name + " -> " + statusName(st) + ": " + why,
         {{"name", name}, {"instance", nullptr}, {"status", statusName(st)}, {"reason", why}});
    if (status) *status = st;
    return nullptr;
  };
  if (auto f = faults.onLoadImage(name, [&] { return "LoadImage " + name; })) return fail(*f, "fault injected");
  installImageTraps(self);
  auto img = std::make_unique<Image>();
  if (kind == ImageKind::Efi) {
    std::string why;
    if (EFI_STATUS st = mapEfiImage(name, *img, why); st != EFI_SUCCESS) return fail(st, why);
  } else {
    std::string src = imageDir + "/" + name + ".so";
    if (name.empty() || name.find('/') != std::string::npos || !fs::is_regular_file(src)) {
      return fail(EFI_NOT_FOUND, "no image " + src);
    }
    std::string error;
    ImageLease lease;
    if (!ImageCache::process().acquire(src, lease, error)) return fail(EFI_LOAD_ERROR, error);
    void *dl = lease.dl;
    auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(dl, EMU_HOST_ENTRY_SYMBOL));
    // The copy is already held at this point; without the release it would stay held and no later
    // load could reuse it.
    if (entry == nullptr) {
      ImageCache::process().release(dl);
      return fail(EFI_LOAD_ERROR, "no " EMU_HOST_ENTRY_SYMBOL " in " + src);
    }
    // The symbol is optional. It has to be set on every load, before the entry point runs, because
    // reusing a cached copy puts its writable data back as it was after dlopen, without the
    // pointer an earlier load stored.
    if (auto *hooksSym = static_cast<EMU_HOST_HOOKS **>(dlsym(dl, EMU_HOST_HOOKS_SYMBOL))) *hooksSym = &hooks;

    img->base = lease.lo;
    img->size = lease.hi > lease.lo ? lease.hi - lease.lo : 0;
    img->dl = dl;
    img->entry = entry;
    img->path = lease.path;
  }

  std::string instance = instanceIn.empty() ? name : instanceIn;
  // imageByInstance returns the first match, so instance names must be unique. With Foo and Foo#2
  // taken, the loop tries Foo#2 and settles on Foo#3.
  if (self.imageByInstance(instance) != nullptr) {
    // Later loads of the same image are told apart in the trace: Name#2, Name#3...
    for (int n = 2;; ++n) {
      std::string candidate = instance + "#" + std::to_string(n);
      if (self.imageByInstance(candidate) == nullptr) {
        instance = candidate;
        break;
      }
    }
  }

  img->name = name;
  img->instance = instance;
  img->fileGuid = Platform::imageFileGuid(name);
  img->kind = kind;

  // A 20-byte file node (4-byte header, 16-byte GUID) followed by the 4-byte node that ends the
  // path, 24 bytes in all. Lengths are stored low byte first, and 20 fits in the low byte, so the
  // high one is 0.
  std::vector<uint8_t> file(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + 4);
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node{.Header = {.Type = MEDIA_DEVICE_PATH,
                                                    .SubType = MEDIA_PIWG_FW_FILE_DP,
                                                    .Length = {sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), 0}},
                                         .FvFileName = img->fileGuid};
  std::memcpy(file.data(), &node, sizeof node);
  const uint8_t end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(file.data() + sizeof node, end, 4);
  const EFI_DEVICE_PATH_PROTOCOL *filePath = keepPath(std::move(file));

  auto li = std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>();
  *li = EFI_LOADED_IMAGE_PROTOCOL{
      .Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION,
      .ParentHandle = nullptr,
      .SystemTable = &systemTable,
      .DeviceHandle = fvHandle,
      .FilePath = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(filePath),
      .Reserved = nullptr,
      .LoadOptionsSize = 0,
      .LoadOptions = nullptr,
      .ImageBase = reinterpret_cast<void *>(img->base),
      .ImageSize = img->size,
      .ImageCodeType = img->pe && isRuntimeDriver(*img->pe) ? EfiRuntimeServicesCode : EfiBootServicesCode,
      .ImageDataType = img->pe && isRuntimeDriver(*img->pe) ? EfiRuntimeServicesData : EfiBootServicesData,
      .Unload = nullptr};
  // The Image itself does not move when its unique_ptr does, so `raw` stays good after the push
  // and when the vector grows.
  Image *raw = img.get();
  images.push_back(std::move(img));
  EFI_HANDLE h = nullptr;
  emit("image.load",
       name + (raw->kind == ImageKind::Efi ? ".efi" : ".so") + " as " + instance + " at " +
           ptrText(reinterpret_cast<void *>(raw->base)) + " (" + std::to_string(raw->size) + " bytes) file " +
           toString(raw->fileGuid),
       {{"name", name},
        {"instance", instance},
        {"base", raw->base},
        {"size", raw->size},
        {"fileGuid", toString(raw->fileGuid)},
        {"kind", imageKindName(raw->kind)},
        {"status", statusName(EFI_SUCCESS)}});
  // `h` goes in null and comes back as the image's new handle. The protocol is installed by
  // address, so `li` must live on: loadedImages takes ownership below without moving the object.
  install(&h, gEfiLoadedImageProtocolGuid, li.get(), false);
  raw->handle = h;
  loadedImages[h] = std::move(li);
  if (status) *status = EFI_SUCCESS;
  return h;
}

// An image starts at most once; a second start, or an unknown handle, gives EFI_INVALID_PARAMETER.
// `started` is set before the entry point is called, so an image that tries to start itself from
// there is refused too.
EFI_STATUS Platform::Impl::startImage(EFI_HANDLE h) {
  Image *img = imageOf(h);
  if (img == nullptr || img->started) {
    emit("image.start", handleText(h) + " -> " + statusName(EFI_INVALID_PARAMETER),
         {{"instance", img ? nlohmann::json(img->instance) : nlohmann::json()},
          {"status", statusName(EFI_INVALID_PARAMETER)}});
    return EFI_INVALID_PARAMETER;
  }
  img->started = true;
  EFI_TPL before = tpl;
  EFI_STATUS st;
  {
    CodeScope scope(*this, *img);
    emit("image.start", img->instance + " entry on " + handleText(h),
         {{"instance", img->instance}, {"handle", self.handleId(h)}});
    st = callImage(img->entry, h, &systemTable);
    emit("image.exit", img->instance + " -> " + statusName(st),
         {{"instance", img->instance}, {"status", statusName(st)}});
  }
  // An entry point should return at the TPL it was called at. A mismatch is reported as a
  // violation, but the caller still gets the image's own status.
  if (tpl != before) {
    violation("tpl.unbalanced", img->instance + " returned from its entry point at TPL " + std::to_string(tpl));
    dispatchAbove(before);
  }
  return st;
}

// Traps are detached while the images are still mapped. The Image records stay in the list;
// clearing `dl` and `pe` makes imageSymbol return null for them and a second call skip them.
void Platform::Impl::unloadAll() {
  detachImageTraps(self);
  for (auto &img : images) {
    if (img->dl != nullptr) ImageCache::process().release(img->dl);
    img->dl = nullptr;
    if (img->pe) unmapEfiImage(*img);
  }
}

// ---------------------------------------------------------------------------
// Public API

EFI_HANDLE Platform::loadImage(const std::string &name, const std::string &instance) {
  return impl_->loadImage(name, instance, nullptr);
}

// Walks the path for a volume GUID and a file GUID, then looks for the available image whose name
// gives that file GUID. If a kind of node occurs more than once, the last one counts.
EFI_HANDLE Platform::loadImageFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path, const std::string &instance) {
  std::optional<EFI_GUID> fv, file;
  const auto *p = reinterpret_cast<const uint8_t *>(path);
  // The bound of 64 nodes stops the walk on a path that has no end node.
  for (int n = 0; p != nullptr && n < 64; ++n) {
    EFI_DEVICE_PATH_PROTOCOL h;
    // Nodes have no padding between them and may be unaligned, so the header is copied out rather
    // than read in place.
    std::memcpy(&h, p, sizeof h);
    size_t len = h.Length[0] | (h.Length[1] << 8);
    if ((h.Type == END_DEVICE_PATH_TYPE || h.Type == 0xFF) && h.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    // A length shorter than the header, 0 above all, would keep the walk on the same node or land
    // it inside the header.
    if (len < sizeof h) break;
    if (h.Type == MEDIA_DEVICE_PATH && len >= 20 &&
        (h.SubType == MEDIA_PIWG_FW_VOL_DP || h.SubType == MEDIA_PIWG_FW_FILE_DP)) {
      EFI_GUID g;
      std::memcpy(&g, p + 4, sizeof g);
      (h.SubType == MEDIA_PIWG_FW_VOL_DP ? fv : file) = g;
    }
    p += len;
  }
  std::string why;
  // The volume node is optional: a path with only a file node is searched for in this platform's
  // images, while one that names a different volume is turned down.
  if (!file) why = "the device path has no firmware-file node";
  else if (fv && !(*fv == firmwareVolumeGuid())) why = "the device path names another firmware volume";
  else {
    for (const auto &name : availableImages())
      if (imageFileGuid(name) == *file) return impl_->loadImage(name, instance, nullptr);
    why = "no image has file name " + toString(*file);
  }
  impl_->emit("image.load", "device path -> EFI_NOT_FOUND: " + why,
              {{"name", nullptr}, {"instance", nullptr}, {"status", statusName(EFI_NOT_FOUND)}, {"reason", why}});
  return nullptr;
}

EFI_STATUS Platform::startImage(EFI_HANDLE image) { return impl_->startImage(image); }

// The handle is handed back even when the entry point fails, as the image stays loaded. The status
// is the load's if that failed, otherwise the one from startImage.
EFI_STATUS Platform::dispatch(const std::string &name, EFI_HANDLE *imageHandle) {
  EFI_STATUS st = EFI_SUCCESS;
  EFI_HANDLE h = impl_->loadImage(name, {}, &st);
  if (imageHandle) *imageHandle = h;
  if (h == nullptr) return st;
  return impl_->startImage(h);
}

const Platform::Image *Platform::image(EFI_HANDLE handle) const { return impl_->imageOf(handle); }

const Platform::Image *Platform::imageByInstance(const std::string &instance) const {
  for (auto &i : impl_->images)
    if (i->instance == instance) return i.get();
  return nullptr;
}

// The pointers are borrowed from the platform's list, which also holds images that were loaded but
// not started.
std::vector<const Platform::Image *> Platform::loadedImages() const {
  std::vector<const Image *> out;
  for (auto &i : impl_->images) out.push_back(i.get());
  return out;
}

namespace {
// The images of a directory as last listed, and the directory's modification
// time then: a platform per fuzz input would otherwise list the directory at
// every boot. Adding, removing or renaming an image changes that time, and
// the directory is listed again.
struct Listing {
  fs::file_time_type changed;
  std::vector<std::string> names;
};

std::vector<std::string> listImages(const std::string &dir, const std::string &extension) {
  static std::map<std::string, Listing> listings;
  std::error_code ec;
  fs::file_time_type changed = fs::last_write_time(dir, ec);
  // One directory can be listed for both .so and .efi, so the extension is part of the key.
  std::string key = dir + '\n' + extension;
  // Without a modification time there is no way to tell that a listing is stale, so it is neither
  // looked up nor stored.
  bool dated = !ec;
  if (dated) {
    auto it = listings.find(key);
    if (it != listings.end() && it->second.changed == changed) return it->second.names;
  }
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == extension) out.push_back(e.path().stem().string());
  }
  // Directory order is unspecified; sorting gives the same order on every run.
  std::sort(out.begin(), out.end());
  if (dated) listings[key] = {changed, out};
  return out;
}
}  // namespace

// The directory is read at the platform's first question: a boot asks several
// times (the runner's check, dispatching, SMM registration by file name).
std::vector<std::string> Platform::availableImages() const {
  // Kept for the platform's life, even when empty. An image file added later can still be loaded
  // by name, since loadImage checks the file itself, but a device path will not find it.
  if (impl_->availableImages) return *impl_->availableImages;
  bool efi = impl_->kind == ImageKind::Efi;
  return impl_->availableImages.emplace(listImages(efi ? impl_->efiImageDir : impl_->imageDir, efi ? ".efi" : ".so"));
}

// Null for an unknown handle, an unloaded image or a missing symbol. PE images have no dlopen
// handle, so they are looked up by their own exports and link map.
void *Platform::imageSymbol(EFI_HANDLE image, const char *symbol) const {
  Image *img = impl_->imageOf(image);
  if (img && img->pe) return efiImageSymbol(*img, symbol);
  return img && img->dl ? dlsym(img->dl, symbol) : nullptr;
}

EFI_HANDLE Platform::firmwareVolumeHandle() const { return impl_->fvHandle; }

}  // namespace emu
