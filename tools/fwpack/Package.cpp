// Driver package contents: sections in the order a DXE driver file carries
// them (dependency expression, image, name, version).
#include "Package.h"

#include <sstream>

#include "Depex.h"
#include "Ffs.h"
#include "PackageGuids.h"
#include "emu/Guid.h"

namespace fwpack {

namespace {
// buildDriverPackage writes this prefix and readModuleDescription searches for it, so a
// description can be read back only while both use the same text.
constexpr const char *kDepexComment = "#   DEPEX: ";
}

// The first stage that fails sets error and returns, before depex and inf are filled in.
DriverPackage buildDriverPackage(const DriverModule &m, const Bytes &pe32) {
  DriverPackage p;
  DepexCompiled depex = compileDepex(m.depexText, knownGuidByName);
  if (!depex.error.empty()) {
    p.error = m.name + ": dependency expression: " + depex.error;
    return p;
  }
  if (pe32.size() < 2 || pe32[0] != 'M' || pe32[1] != 'Z') {
    p.error = m.name + ": the image is not a PE32 file";
    return p;
  }
  std::vector<Bytes> sections = {makeSection(SectionDxeDepex, depex.bytes), makeSection(SectionPe32, pe32),
                                 makeUserInterfaceSection(m.name), makeVersionSection(m.buildNumber, m.version)};
  // The section makers signal refusal by an empty result. It must be caught here, because
  // makeFfsFile would add nothing for an empty section and build a file that lacks it.
  for (const Bytes &s : sections) {
    if (s.empty()) {
      p.error = m.name + ": a section does not fit (image too large, or a non-ASCII name or version)";
      return p;
    }
  }
  p.ffs = makeFfsFile(m.fileGuid, FileTypeDriver, sections);
  if (p.ffs.empty()) {
    p.error = m.name + ": the file is larger than 16 MiB";
    return p;
  }
  p.depex = std::move(depex.bytes);

  // Decoding the very bytes that were packed makes the postfix comment show what the driver file
  // carries, independently of the infix text.
  DepexDecoded decoded = decodeDepex(p.depex, knownGuidName);
  std::ostringstream inf;
  inf << "## @file\n"
      << "#  " << m.name << ": binary DXE driver, as built. List it in the platform's FDF with\n"
      << "#  INF RuleOverride = BINARY (see the FDF snippet shipped alongside).\n"
      << "##\n\n"
      << "[Defines]\n"
      << "  INF_VERSION    = 0x00010005\n"
      << "  BASE_NAME      = " << m.name << "\n"
      << "  FILE_GUID      = " << emu::toString(m.fileGuid) << "\n"
      << "  MODULE_TYPE    = DXE_DRIVER\n"
      << "  VERSION_STRING = " << m.version << "\n\n"
      << "[Binaries.X64]\n"
      << "  PE32|" << m.name << ".efi|*\n"
      << "  DXE_DEPEX|" << m.name << ".depex|*\n\n"
      << "# [Depex] as built: in a binary module only the .depex file above is used.\n"
      << kDepexComment << m.depexText << "\n"
      << "#   postfix: " << decoded.text << "\n";
  // A GUID used twice in the expression is listed twice. One without a known entry gets its value
  // but no name or description.
  for (const EFI_GUID &g : decoded.guids) {
    const KnownGuid *k = findKnownGuid(g);
    inf << "#   " << (k ? k->name : "") << " = " << emu::toString(g) << (k ? std::string(": ") + k->what : "") << "\n";
  }
  p.inf = inf.str();
  return p;
}

// The paths expect each module in a folder of its own name, with files of that name inside: a
// module Foo gives $(DRIVER_PACKAGE)/Foo/Foo.inf. Both forms are built from the same module list,
// in the same order.
std::string fdfSnippet(const std::vector<DriverModule> &modules, const std::string &packageDir) {
  std::ostringstream f;
  f << "## Lines a platform adds to its FDF for these binary DXE drivers.\n"
    << "#  DRIVER_PACKAGE is where the <Name>/ package folders were copied, relative to WORKSPACE.\n"
    << "DEFINE DRIVER_PACKAGE = " << packageDir << "\n\n"
    << "## 1. In the DXE firmware volume's section (for example [FV.DXEFV]):\n";
  for (const DriverModule &m : modules)
    f << "INF RuleOverride = BINARY $(DRIVER_PACKAGE)/" << m.name << "/" << m.name << ".inf\n";
  f << "\n## 2. The rule those lines use, once per FDF, if the platform has none:\n"
    << "[Rule.Common.DXE_DRIVER.BINARY]\n"
    << "  FILE DRIVER = $(NAMED_GUID) {\n"
    << "    DXE_DEPEX DXE_DEPEX Optional      |.depex\n"
    << "    PE32      PE32                    |.efi\n"
    << "    UI        STRING=\"$(MODULE_NAME)\" Optional\n"
    << "    VERSION   STRING=\"$(INF_VERSION)\" Optional BUILD_NUM=$(BUILD_NUMBER)\n"
    << "  }\n"
    << "\n## Or, instead of 1 and 2, without module descriptions (in the DXE volume's section):\n";
  for (const DriverModule &m : modules) {
    f << "FILE DRIVER = " << emu::toString(m.fileGuid) << " {\n"
      << "  SECTION DXE_DEPEX = $(DRIVER_PACKAGE)/" << m.name << "/" << m.name << ".depex\n"
      << "  SECTION PE32 = $(DRIVER_PACKAGE)/" << m.name << "/" << m.name << ".efi\n"
      << "  SECTION UI = \"" << m.name << "\"\n"
      << "  SECTION VERSION = \"" << m.version << "\"\n"
      << "}\n";
  }
  return f.str();
}

// Recovers the name, file GUID, version and dependency text from an INF that buildDriverPackage
// wrote. The build number is not in that text, so m.buildNumber keeps its old value. If a key
// repeats, the last one counts. On false, m may be partly overwritten.
bool readModuleDescription(const std::string &inf, DriverModule &m) {
  std::istringstream in(inf);
  std::string line;
  bool name = false, guid = false, version = false, depex = false;
  auto value = [](const std::string &l) {
    size_t eq = l.find('=');
    // Splits at the first '=', so later ones stay in the value. Leading spaces are removed,
    // trailing ones are kept.
    std::string v = l.substr(eq + 1);
    v.erase(0, v.find_first_not_of(' '));
    return v;
  };
  while (std::getline(in, line)) {
    std::string key = line.substr(0, line.find('='));
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    // Tested before the check for '=', because this line normally has none and would be skipped
    // like other comments.
    if (line.rfind(kDepexComment, 0) == 0) {
      m.depexText = line.substr(std::string(kDepexComment).size());
      depex = true;
    } else if (line.find('=') == std::string::npos) {
      continue;
    } else if (key == "BASE_NAME") {
      m.name = value(line);
      name = true;
    } else if (key == "FILE_GUID") {
      std::optional<EFI_GUID> g = emu::parseGuid(value(line));
      // A malformed GUID leaves m.fileGuid as it was and makes the read fail, unless a later
      // FILE_GUID line parses.
      if (g) m.fileGuid = *g;
      guid = g.has_value();
    } else if (key == "VERSION_STRING") {
      m.version = value(line);
      version = true;
    }
  }
  return name && guid && version && depex;
}

}  // namespace fwpack
