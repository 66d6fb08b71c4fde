// Look-ups over the known-GUID table and the drivers' file names.
#include "PackageGuids.h"

#include "efi/guid/DriverFileNames.h"
#include "emu/Guid.h"

namespace fwpack {

// The look-ups below scan this table from the front, so the first match wins.
extern const KnownGuid kKnownGuids[];
extern const size_t kKnownGuidCount;

// Returns a pointer into the static table, valid for the whole run and never to be freed. nullptr
// means no entry has exactly this name, case included.
const KnownGuid *findKnownGuid(std::string_view name) {
  for (size_t i = 0; i < kKnownGuidCount; ++i)
    if (name == kKnownGuids[i].name) return &kKnownGuids[i];
  return nullptr;
}

const KnownGuid *findKnownGuid(const EFI_GUID &guid) {
  for (size_t i = 0; i < kKnownGuidCount; ++i)
    if (guid == kKnownGuids[i].guid) return &kKnownGuids[i];
  return nullptr;
}

std::optional<EFI_GUID> knownGuidByName(std::string_view name) {
  const KnownGuid *k = findKnownGuid(name);
  if (k == nullptr) return std::nullopt;
  return k->guid;
}

std::string knownGuidName(const EFI_GUID &guid) {
  const KnownGuid *k = findKnownGuid(guid);
  return k != nullptr ? k->name : emu::toString(guid);
}

// Matches the whole image name exactly; main asks for --guid when this returns nothing.
std::optional<EFI_GUID> driverFileGuid(std::string_view imageName) {
  for (const DRIVER_FILE_NAME &f : gDriverFileNames)
    if (imageName == f.ImageName) return f.FileGuid;
  return std::nullopt;
}

}  // namespace fwpack
