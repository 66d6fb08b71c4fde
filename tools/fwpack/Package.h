// One driver's release package (raw dependency expression, FFS file, binary
// module description) and the platform's FDF lines for a set of drivers.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"

namespace fwpack {

struct DriverModule {
  std::string name;  // image base name: Name.efi, Name.depex, Name.inf
  EFI_GUID fileGuid{};
  std::string depexText;  // infix form, as compiled
  std::string version;
  uint16_t buildNumber = 0;
};

struct DriverPackage {
  Bytes depex;
  Bytes ffs;
  std::string inf;
  std::string error;  // empty on success
};

DriverPackage buildDriverPackage(const DriverModule &module, const Bytes &pe32);

// Lines a platform adds to its FDF: the INF lines for its DXE volume, the rule
// a binary DXE driver needs, and the FILE-statement form without module
// descriptions. `packageDir` is how the FDF names the folder holding the
// <Name>/ package folders.
std::string fdfSnippet(const std::vector<DriverModule> &modules, const std::string &packageDir);

// Reads back what buildDriverPackage wrote into a module description
// (BASE_NAME, FILE_GUID, VERSION_STRING, the expression line); false when one is missing.
bool readModuleDescription(const std::string &inf, DriverModule &module);

}  // namespace fwpack
