// A driver package: the FFS file's sections in a DXE driver's order, the
// module description and its read-back, the FDF lines, refusals, and the file
// GUIDs the emulated platform gives the same images.
#include <gtest/gtest.h>

#include "Depex.h"
#include "Ffs.h"
#include "Package.h"
#include "PackageGuids.h"
#include "VolumeEdit.h"
#include "emu/Guid.h"
#include "emu/Platform.h"

using namespace fwpack;

namespace {

// Starts with the 'M', 'Z' signature that the package builder looks for. Its nine bytes make a
// 13-byte PE32 section, so the section after it needs padding.
const Bytes kImage = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4};

// Returns a fresh description on each call, so a test can alter its copy. The file GUID is
// dereferenced unchecked, which requires a driver name that driverFileGuid knows.
DriverModule module(std::string depex = "gEfiVariableArchProtocolGuid AND gEfiSmbusHcProtocolGuid") {
  return {"MgmtAlert", *driverFileGuid("MgmtAlert"), std::move(depex), "2.5", 7};
}

TEST(DriverPackage, FileHoldsDepexImageNameAndVersionInThatOrder) {
  DriverPackage p = buildDriverPackage(module(), kImage);
  ASSERT_EQ(p.error, "");
  // Decoding the stored bytes with the real GUID names shows that the infix text was compiled with
  // the intended protocols and not merely copied.
  EXPECT_EQ(decodeDepex(p.depex, knownGuidName).text,
            "PUSH gEfiVariableArchProtocolGuid PUSH gEfiSmbusHcProtocolGuid AND END");
  FfsHeader h = readFfsHeader(p.ffs);
  EXPECT_TRUE(h.name == *driverFileGuid("MgmtAlert"));
  EXPECT_EQ(h.type, FileTypeDriver);
  EXPECT_TRUE(ffsChecksumsValid(p.ffs));
  // Section offsets count from the end of the file header. Since that header is 24 bytes, a
  // multiple of 4, alignment within this span is also alignment within the file.
  auto data = std::span(p.ffs).subspan(kFfsHeaderSize);
  auto sections = walkSections(data);
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 4u);
  const uint8_t order[] = {SectionDxeDepex, SectionPe32, SectionUserInterface, SectionVersion};
  for (size_t i = 0; i < 4; ++i) {
    const SectionRef &s = (*sections)[i];
    EXPECT_EQ(s.type, order[i]);
    EXPECT_EQ(s.offset % 4, 0u);
  }
  // Strips the 4-byte section header. A section's size covers header and body but not the padding
  // after it, so the result can be compared directly with what was packed.
  auto body = [&](size_t i) {
    const SectionRef &s = (*sections)[i];
    return Bytes(data.begin() + static_cast<ptrdiff_t>(s.offset + 4),
                 data.begin() + static_cast<ptrdiff_t>(s.offset + s.size));
  };
  EXPECT_EQ(body(0), p.depex);
  EXPECT_EQ(body(1), kImage);
  // The build number is little-endian at the start of the version section, so its low byte comes
  // first.
  EXPECT_EQ(body(3)[0], 7) << "build number";
}

TEST(DriverPackage, ModuleDescriptionReadsBackAndTheFdfNamesEveryModule) {
  DriverPackage p = buildDriverPackage(module(), kImage);
  ASSERT_EQ(p.error, "");
  // The literal FILE_GUID pins the value for this driver: if the way file GUIDs are made changed,
  // the test would fail even though the package still agreed with itself.
  for (const char *line :
       {"  MODULE_TYPE    = DXE_DRIVER\n", "  PE32|MgmtAlert.efi|*\n", "  DXE_DEPEX|MgmtAlert.depex|*\n",
        "  FILE_GUID      = DD97CB52-9D4B-5FBA-B265-185DCBE70DA7\n",
        "#   gEfiSmbusHcProtocolGuid = E49D33ED-513D-4634-B698-6F55AA751C1B: "})
    EXPECT_NE(p.inf.find(line), std::string::npos) << line;

  DriverModule back;
  ASSERT_TRUE(readModuleDescription(p.inf, back));
  EXPECT_EQ(back.name, "MgmtAlert");
  EXPECT_TRUE(back.fileGuid == module().fileGuid);
  EXPECT_EQ(back.version, "2.5");
  EXPECT_EQ(back.depexText, module().depexText);
  // A description with only a base name must be refused, not returned with the other fields unset.
  EXPECT_FALSE(readModuleDescription("[Defines]\n  BASE_NAME = X\n", back));

  // A second module shows that the snippet covers the whole list. Modules appear both as INF lines
  // and as FILE DRIVER statements, and the paths are built from the DRIVER_PACKAGE macro.
  DriverModule other{"PanelSwitch", *driverFileGuid("PanelSwitch"), "TRUE", "1.0", 1};
  std::string fdf = fdfSnippet({module(), other}, "Vendor/Drivers");
  for (const char *line :
       {"DEFINE DRIVER_PACKAGE = Vendor/Drivers\n",
        "INF RuleOverride = BINARY $(DRIVER_PACKAGE)/MgmtAlert/MgmtAlert.inf\n",
        "INF RuleOverride = BINARY $(DRIVER_PACKAGE)/PanelSwitch/PanelSwitch.inf\n",
        "[Rule.Common.DXE_DRIVER.BINARY]\n", "FILE DRIVER = B8AE8706-F670-5451-ADBC-E3B258C7DF28 {\n",
        "  SECTION DXE_DEPEX = $(DRIVER_PACKAGE)/PanelSwitch/PanelSwitch.depex\n"})
    EXPECT_NE(fdf.find(line), std::string::npos) << line;
}

TEST(DriverPackage, RefusesABadExpressionOrSomethingNotAnImage) {
  // The refusals in turn: an operator without its right operand, a GUID name that is not known, an
  // image without the 'M', 'Z' start, and a version string with a non-ASCII character.
  EXPECT_NE(buildDriverPackage(module("gEfiSmbusHcProtocolGuid AND"), kImage).error, "");
  EXPECT_NE(buildDriverPackage(module("gNoSuchProtocolGuid"), kImage).error, "");
  EXPECT_NE(buildDriverPackage(module(), Bytes{0x7F, 'E', 'L', 'F'}).error, "");
  DriverModule badName = module();
  badName.version = "v\xE2\x82\xAC";
  EXPECT_NE(buildDriverPackage(badName, kImage).error, "");
}

TEST(DriverFileNames, PackagesAndTheEmulatedPlatformGiveEachDriverTheSameFile) {
  for (const char *name : {"MgmtAlert", "CardBridge", "TpmCompat", "PanelSwitch"}) {
    auto packaged = driverFileGuid(name);
    ASSERT_TRUE(packaged) << name;
    // The platform and the packager must agree on the GUID, or a driver would have one file name
    // under emulation and another in a built volume.
    EXPECT_TRUE(*packaged == emu::Platform::imageFileGuid(name)) << name;
  }
  // A name outside the packaged drivers yields no GUID at all, rather than one made up from the
  // text.
  EXPECT_FALSE(driverFileGuid("TestImage"));
}

}  // namespace
