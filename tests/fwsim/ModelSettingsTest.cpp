// Model settings of a scenario reach the members the drivers call: a run of
// the scenario, then the member called on the boot's platform, as a driver
// would call it, answers with what the settings say.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "Json.h"
#include "Runner.h"
#include "emu/Guid.h"
#include "models/FirmwareVolume.h"
#include "models/Tcg.h"

namespace {

// Runs `text` and calls `probe` with the platform at the end of its boot.
void runAndProbe(const std::string &text, const std::function<void(emu::Platform &)> &probe) {
  // A setting the compiler rejects throws ScenarioError from here, before anything boots, which is
  // why the tests of bad settings below call compileScenario themselves.
  auto compiled = fwsim::compileScenario(fwsim::parseBounded(text));
  std::ostringstream out, err;
  fwsim::RunOptions opt;
  opt.quiet = true;
  opt.out = &out;
  opt.err = &err;
  bool probed = false;
  // The probe runs inside runScenario, while the boot's platform still exists; its expectations
  // record their failures with gtest and do not alter the exit status checked below.
  opt.atBootEnd = [&](emu::Platform &p) {
    probe(p);
    probed = true;
  };
  EXPECT_EQ(fwsim::runScenario(compiled, opt), 0) << err.str();
  // Without this check, a run that never reached the hook would pass with none of the probe's
  // expectations tried.
  EXPECT_TRUE(probed);
}

// The outputs of one StatusCheck call. lastEntry is there because the call takes a pointer for it;
// no case compares it.
struct StatusCheckReport {
  EFI_STATUS status = EFI_SUCCESS;
  TCG_EFI_BOOT_SERVICE_CAPABILITY capability{};
  UINT32 flags = 0;
  EFI_PHYSICAL_ADDRESS location = 0, lastEntry = 0;
};

// Calls the member through the protocol structure with the protocol itself as first argument, the
// way a driver does. A missing model is reported with ADD_FAILURE because gtest's ASSERT macros
// cannot be used in a function that returns a value.
StatusCheckReport statusCheck(emu::Platform &p) {
  auto *tcg = p.find<emu::Tcg>();
  StatusCheckReport r;
  if (tcg == nullptr) {
    ADD_FAILURE() << "no TCG model";
    return r;
  }
  // Fills the outputs with a pattern no case expects, so a field the member leaves unwritten shows
  // as a mismatch. Left at zero, an unwritten flags would pass the Defaults case, which expects 0.
  std::memset(&r.capability, 0xEE, sizeof r.capability);
  r.flags = 0xEEEEEEEE;
  r.status = tcg->protocol()->StatusCheck(tcg->protocol(), &r.capability, &r.flags, &r.location, &r.lastEntry);
  return r;
}

struct TcgCase {
  const char *name;
  const char *settings;  // the "tcg" object
  TCG_EFI_BOOT_SERVICE_CAPABILITY capability;
  uint32_t flags;
  uint64_t location;
};

class TcgStatusCheckSettings : public ::testing::TestWithParam<TcgCase> {};

TEST_P(TcgStatusCheckSettings, StatusCheckReportsWhatTheScenarioSets) {
  const auto &c = GetParam();
  // The settings are spliced in as the value of "tcg", so "{}" gives {"platform": {"models":
  // {"tcg": {}}}, "steps": []}: a boot without steps on the model's defaults.
  runAndProbe(std::string(R"({"platform": {"models": {"tcg": )") + c.settings + R"(}}, "steps": []})",
              [&](emu::Platform &p) {
                auto r = statusCheck(p);
                EXPECT_EQ(r.status, EFI_SUCCESS);
                // Compares the whole structure at once; the two field checks after it repeat part
                // of this so that a failure shows readable values.
                EXPECT_EQ(std::memcmp(&r.capability, &c.capability, sizeof c.capability), 0);
                EXPECT_EQ(r.capability.TPMPresentFlag, c.capability.TPMPresentFlag);
                EXPECT_EQ(r.capability.StructureVersion.Minor, c.capability.StructureVersion.Minor);
                EXPECT_EQ(r.flags, c.flags);
                EXPECT_EQ(r.location, c.location);
              });
}

constexpr TCG_EFI_BOOT_SERVICE_CAPABILITY kTcg12 = {12, {1, 2, 0, 0}, {1, 2, 0, 0}, 1, 1, 0};

// Each case expects the defaults for whatever its settings omit: TpmAbsentAndDeactivated changes
// two flags and keeps size, versions and bitmap. EveryField also covers the accepted spellings,
// with one version as a hex string and the other as an array, and numbers as "0x" strings.
INSTANTIATE_TEST_SUITE_P(
    Fwsim, TcgStatusCheckSettings,
    ::testing::Values(
        TcgCase{"Defaults", "{}", kTcg12, 0, 0x7F0A0000},
        TcgCase{"TpmAbsentAndDeactivated",
                R"({"capability": {"tpmPresent": false, "tpmDeactivated": true}})",
                {12, {1, 2, 0, 0}, {1, 2, 0, 0}, 1, 0, 1},
                0,
                0x7F0A0000},
        TcgCase{"EveryField",
                R"({"capability": {"size": 0, "structureVersion": "01 01 02 03", "protocolSpecVersion": [1, 1, 0, 0],
                                   "hashAlgorithmBitmap": "0xFF"},
                    "featureFlags": "0x80000001", "eventLogLocation": "0x7F0B0000"})",
                {0, {1, 1, 2, 3}, {1, 1, 0, 0}, 0xFF, 1, 0},
                0x80000001,
                0x7F0B0000},
        // The log location follows the log area unless it is set itself.
        TcgCase{"LogAreaMoves", R"({"logAreaStart": "0x7E000000"})", kTcg12, 0, 0x7E000000}),
    [](const auto &info) { return std::string(info.param.name); });

// Shares its suite name with the parameterized fixture without a clash, since gtest registers
// those cases under the prefix "Fwsim/".
TEST(TcgStatusCheckSettings, AVersionIsFourBytes) {
  try {
    fwsim::compileScenario(fwsim::parseBounded(
        R"({"platform": {"models": {"tcg": {"capability": {"structureVersion": "01 02"}}}}, "steps": []})"));
    ADD_FAILURE() << "a two-byte version was taken";
  } catch (const fwsim::ScenarioError &e) {
    // The error has to point at the exact setting, and its text has to give the expected length.
    EXPECT_EQ(e.path(), "$.platform.models.tcg.capability.structureVersion");
    EXPECT_NE(std::string(e.what()).find("4 bytes"), std::string::npos) << e.what();
  }
}

// The firmware volume: files given with their sections, and a volume given
// as bytes, read through ReadSection as TpmCompat reads them.
struct FvCase {
  const char *name;
  // A std::string, unlike the settings of TcgCase, because the cases build it at run time with
  // oneFile.
  std::string settings;  // the "firmwareVolume" object
  uint8_t sectionType;
  EFI_STATUS status;
  std::vector<uint8_t> body;  // on EFI_SUCCESS
};

// Used both in the scenario text and as the GUID looked up, so the two cannot drift apart.
constexpr const char *kFile = "11111111-2222-3333-4444-555555555555";

class FvSettings : public ::testing::TestWithParam<FvCase> {};

TEST_P(FvSettings, ReadSectionReadsTheVolumeTheScenarioGives) {
  const auto &c = GetParam();
  runAndProbe(R"({"platform": {"models": {"firmwareVolume": )" + c.settings + R"(}}, "steps": []})",
              [&](emu::Platform &p) {
                auto *fv = p.find<emu::FirmwareVolume>();
                // Leaves only the lambda on failure; runAndProbe still finishes the run.
                ASSERT_NE(fv, nullptr);
                auto guid = *emu::parseGuid(kFile);
                // A null buffer asks ReadSection to allocate one and return its size, as the PI
                // specification defines.
                VOID *buffer = nullptr;
                UINTN size = 0;
                UINT32 auth = 0;
                EXPECT_EQ(fv->protocol()->ReadSection(fv->protocol(), &guid, c.sectionType, 0, &buffer, &size, &auth),
                          c.status);
                // Goes by the expected status: the failing cases have no body to compare.
                if (c.status == EFI_SUCCESS)
                  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size),
                            c.body);
              });
}

// A "files" list of one file named kFile, with `rest` after its GUID.
std::string oneFile(const std::string &rest) { return std::string(R"({"guid": ")") + kFile + "\", " + rest + "}"; }

// The scenarios give section types in decimal and the calls in hex: 21 is 0x15, 25 is 0x19.
// RawFile shows that plain "data" is read back as a 0x19 section, RemovedFile that "remove" wins
// over "files", and ImageWithoutSignature that a given "image" decides the result even with a file
// listed beside it.
INSTANTIATE_TEST_SUITE_P(
    Fwsim, FvSettings,
    ::testing::Values(
        FvCase{"RawFile", R"({"files": [)" + oneFile(R"("data": "01 02 03")") + "]}", 0x19, EFI_SUCCESS, {1, 2, 3}},
        FvCase{"Sections",
               R"({"files": [)" +
                   oneFile(R"("sections": [{"type": 21, "data": "41 00 00 00"}, {"type": 25, "data": "07"}])") + "]}",
               0x15,
               EFI_SUCCESS,
               {0x41, 0, 0, 0}},
        FvCase{"SectionsWithoutRaw",
               R"({"files": [)" + oneFile(R"("sections": [{"type": 21, "data": "41 00"}])") + "]}",
               0x19,
               EFI_NOT_FOUND,
               {}},
        FvCase{"RemovedFile",
               R"({"files": [)" + oneFile(R"("data": "01")") + R"(], "remove": [")" + kFile + "\"]}",
               0x19,
               EFI_NOT_FOUND,
               {}},
        // A volume of 0x48 zero bytes has no "_FVH" signature.
        FvCase{"ImageWithoutSignature",
               R"({"files": [)" + oneFile(R"("data": "01")") + R"(], "image": ")" + std::string(0x48 * 2, '0') + "\"}",
               0x19,
               EFI_VOLUME_CORRUPTED,
               {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The empty "sections" list still counts as given, so the presence of both keys is what gets
// refused.
TEST(FvSettings, AFileHasDataOrSections) {
  try {
    fwsim::compileScenario(fwsim::parseBounded(R"({"platform": {"models": {"firmwareVolume": {"files": [)" +
                                               oneFile(R"("data": "01", "sections": [])") + "]}}}, \"steps\": []}"));
    ADD_FAILURE() << "a file with both data and sections was taken";
  } catch (const fwsim::ScenarioError &e) {
    // The path stops at the file's entry, since the conflict lies between two keys and not in
    // either one.
    EXPECT_EQ(e.path(), "$.platform.models.firmwareVolume.files[0]");
  }
}

}  // namespace
