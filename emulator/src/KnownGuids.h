// The trace name of every GUID the platform and its models know (see
// KnownGuids.cpp); the registry of names in emu/Guid.h starts with them.
#pragma once

#include <span>

#include "efi/EfiBase.h"

namespace emu {

struct KnownGuid {
  const EFI_GUID *guid;
  const char *name;
};
std::span<const KnownGuid> knownGuids();

}  // namespace emu
