// GUIDs a dependency expression may name, by the names a platform's build
// files use for them, and the shipped drivers' file GUIDs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "efi/EfiBase.h"

namespace fwpack {

struct KnownGuid {
  const char *name;
  EFI_GUID guid;
  const char *what;  // one line for the module description's comment
};

const KnownGuid *findKnownGuid(std::string_view name);
const KnownGuid *findKnownGuid(const EFI_GUID &guid);
std::optional<EFI_GUID> knownGuidByName(std::string_view name);
// The name, or the registry form for a GUID not in the table.
std::string knownGuidName(const EFI_GUID &guid);

std::optional<EFI_GUID> driverFileGuid(std::string_view imageName);

}  // namespace fwpack
