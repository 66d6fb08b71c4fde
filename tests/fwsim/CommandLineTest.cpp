// The runner as a user meets it: an option never swallows the scenario, a
// path or option that cannot work is refused before the boot with the reason,
// and a failed expectation shows the records it came closest to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Cli.h"
#include "Json.h"

namespace {

namespace fs = std::filesystem;

// Calls the runner's command line inside the test process, with string streams in place of the
// standard ones, and checks the exit status and both texts. Each test gets a fresh scratch
// directory holding a small scenario file, which the expectation tests overwrite with other steps
// and expectations before they run it. Two tables cover most situations, one for options and paths
// and one for expectations; the remaining tests deal with state that lasts between runs, such as a
// store file's mode or an environment variable. Throughout, status 0 means the command succeeded,
// 1 that an expectation failed after the run, and 2 that the input was refused.
struct Result {
  int rc;
  std::string out, err;
};

// Puts the program name in front, so callers pass only what a user would type after it. A string
// stream cannot be a terminal, so `terminal` tells the runner to behave as if the output were one.
// Output and error text stay apart, which lets a test require that one of them is empty.
Result fwsimRun(std::vector<std::string> args, const std::string &input = {}, bool terminal = false) {
  args.insert(args.begin(), "fwsim");
  std::istringstream in(input);
  std::ostringstream out, err;
  int rc = fwsim::runCommandLine(args, {.in = in, .out = out, .err = err, .outIsTerminal = terminal});
  return {rc, out.str(), err.str()};
}

// A scratch directory with a small scenario whose note shows it ran.
class CommandLine : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side out of each other's directory, and a
  // leftover directory of the same name is removed first.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("fwsim-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    scenario = (dir / "note.json").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before any run opens it.
    std::ofstream(scenario) << kScenario;
    // A store whose variables are arrays 10,000 deep: refused, not a stack overflow.
    std::ofstream(dir / "deep.json") << R"({"format":"fwsim-nvstore","version":1,"variables":)"
                                     << std::string(10000, '[') << std::string(10000, ']') << "}";
  }
  // Gives the owner full access to the directory again before deleting it, as entries cannot be
  // removed from a directory without write permission. The error_code overloads report failure
  // without throwing, so a cleanup problem does not fail the test.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  // The scenario expects its own note, so status 0 also proves that the note reached the records.
  // The note is step 0 and the dispatch step 1 in the paths that messages print, hence
  // "$.steps[1].dispatch" in the cases below.
  static constexpr const char *kScenario =
      R"({"steps": [{"note": "from the file"}, {"dispatch": "MgmtAlert"}], "expect": [{"kind": "scenario.step", "text": "from the file"}]})";
  fs::path dir;
  // The path of the scenario file as a string, ready to be used as an argument. Tests that need
  // other steps write over this same file.
  std::string scenario;
};

// One command line and what must come of it. Both texts are looked for as substrings, so a case
// names only the part that matters.
struct Case {
  const char *name;
  std::vector<std::string> args;  // "@" stands for the scenario file, "%" for the scratch directory
  // The cases use 0 for a command that worked and 2 for a refusal. With 2, standard output must
  // also be empty.
  int rc;
  const char *out;  // expected in standard output ("" for nothing expected)
  // "%" is replaced here too, because messages quote the path that was given; "@" is not.
  const char *err;  // expected in standard error
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one CommandLine already has.
class CommandLineCases : public CommandLine, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLineCases, ExitStatusAndWhatIsSaid) {
  std::vector<std::string> args;
  for (auto a : GetParam().args) {
    // Every occurrence is replaced, and each search starts again from the front, so the path put
    // in must not contain the placeholder itself. In process 4242 with /tmp as the temporary
    // directory, "%/absent.json" becomes "/tmp/fwsim-cli-4242/absent.json".
    for (size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, scenario);
    for (size_t at; (at = a.find('%')) != std::string::npos;) a.replace(at, 1, dir.string());
    args.push_back(a);
  }
  std::string err = GetParam().err;
  for (size_t at; (at = err.find('%')) != std::string::npos;) err.replace(at, 1, dir.string());
  // The scenario is on standard input for every case, though only the case with "-" asks for it.
  auto r = fwsimRun(args, kScenario);
  EXPECT_EQ(r.rc, GetParam().rc) << r.err;
  // An empty expected text is found in any output, so "" makes no demand by itself. The output is
  // cut to 2000 characters in the message because a whole trace would bury the reason.
  EXPECT_NE(r.out.find(GetParam().out), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
  // A refusal comes before the boot: nothing of a trace is printed.
  if (GetParam().rc == 2) EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Fwsim, CommandLineCases,
    ::testing::Values(
        Case{"OnlyDoesNotSwallowTheScenario", {"run", "--only", "smbus", "@"}, 0, "from the file", ""},
        Case{"OnlyWithEqualsDoesNotSwallowTheScenario", {"run", "--only=pm1", "@"}, 0, "from the file", ""},
        Case{"OnlyRepeated", {"run", "--only", "smbus", "--only", "image", "@"}, 0, "image.start", ""},
        Case{"OnlyPrefixOfNoKind", {"run", "--only", "smbsu", "@"}, 2, "", "--only smbsu: no record kind starts with"},
        Case{"ScenarioPathIsADirectory", {"run", "%"}, 2, "", "is a directory, not a scenario file"},
        Case{"ScenarioFileMissing", {"run", "%/absent.json"}, 2, "", "cannot open the file: No such file or directory"},
        Case{"DashReadsStandardInput", {"run", "-"}, 0, "from the file", ""},
        Case{"NvramDirectoryMissing",
             {"run", "@", "--nvram", "%/no/such/nv.json"},
             2,
             "",
             "--nvram %/no/such/nv.json: directory %/no/such: No such file or directory"},
        Case{"NvramPathIsADirectory", {"run", "@", "--nvram", "%"}, 2, "", "is a directory; give a file name"},
        Case{"NvramNotAStore", {"run", "@", "--nvram", "@"}, 2, "", "fwsim run: --nvram"},
        Case{"NvramNestedTooDeep", {"run", "@", "--nvram", "%/deep.json"}, 2, "", "nesting deeper than 8 levels"},
        Case{"ImageDirMissing",
             {"run", "@", "--image-dir", "%/images"},
             2,
             "",
             "--image-dir %/images: no such directory"},
        Case{"EfiDirMissing", {"run", "@", "--efi-dir", "%/efi"}, 2, "", "--efi-dir %/efi: no such directory"},
        Case{"ImageNotInTheDirectory",
             {"run", "@", "--image-kind", "so", "--image-dir", "%"},
             2,
             "",
             "$.steps[1].dispatch: no driver image named \"MgmtAlert\" in % (it has no .so images)"},
        Case{"EfiImageNotInTheDirectory",
             {"run", "@", "--image-kind", "efi", "--efi-dir", "%"},
             2,
             "",
             "$.steps[1].dispatch: no driver image named \"MgmtAlert\" in % (it has no .efi images)"},
        // The directory of the other kind is not the one the boot uses.
        Case{"OtherKindsDirectoryIsNotChecked",
             {"run", "@", "--image-kind", "efi", "--image-dir", "%"},
             0,
             "from the file",
             ""},
        Case{"HelpCommand", {"help"}, 0, "Usage: fwsim", ""}, Case{"HelpOnACommand", {"help", "run"}, 0, "--nvram", ""},
        Case{"ShortVersion", {"-V"}, 0, "fwsim ", ""},
        Case{"ShowABuiltIn", {"show", "--builtin", "ready-hob"}, 0, "\"steps\"", ""},
        Case{"ShowAnUnknownBuiltIn", {"show", "--builtin", "nope"}, 2, "", "built-in: default, ready-hob"},
        Case{
            "ListSeparatesTestImages", {"list"}, 0, "Test images (used by the tests, not part of the notebook):\n", ""},
        Case{"ListImageDirMissing", {"list", "--efi-dir", "%/efi"}, 2, "", "--efi-dir %/efi: no such directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// list names each image once with the kinds it comes in, from the directories
// it is given, the notebook's drivers apart from the images only tests load.
TEST_F(CommandLine, ListShowsEachImagesKindsFromTheGivenDirectories) {
  fs::create_directories(dir / "so");
  fs::create_directories(dir / "efi");
  // Empty files are enough here: list goes by the name and the ending. MgmtAlert is in both
  // directories and must come out as one line with both kinds, while Other and TestImage belong
  // under the test images.
  for (auto f : {"so/MgmtAlert.so", "so/CardBridge.so", "so/TestImage.so", "efi/MgmtAlert.efi", "efi/Other.efi"})
    std::ofstream(dir / f) << "";
  auto so = (dir / "so").string(), efi = (dir / "efi").string();
  auto r = fwsimRun({"list", "--image-dir", so, "--efi-dir", efi});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Drops whatever list prints before the images. Were the heading missing, find would return npos
  // and substr would throw, which also fails the test.
  auto images = r.out.substr(r.out.find("Driver images"));
  // Compares everything to the end of the output, so the order by name, the column widths and the
  // absence of further lines are all fixed. The default kind is taken from FWSIM_IMAGE_KIND when
  // it is set, so the test holds in either environment.
  EXPECT_EQ(images, "Driver images (kinds: efi = PE32+ as shipped, in " + efi + "; so = host build, in " + so +
                        "; run uses " + (std::getenv("FWSIM_IMAGE_KIND") ? std::getenv("FWSIM_IMAGE_KIND") : "efi") +
                        " unless --image-kind says otherwise):\n"
                        "  CardBridge  so\n"
                        "  MgmtAlert   efi so\n"
                        "Test images (used by the tests, not part of the notebook):\n"
                        "  Other       efi\n"
                        "  TestImage   so\n");
}

// A store file the user made read-only is refused before the boot and left as it was.
TEST_F(CommandLine, ReadOnlyNvramFileIsNeverReplaced) {
  auto nv = (dir / "nv.json").string();
  // The first run creates the store, so that the second finds an existing file to refuse.
  ASSERT_EQ(fwsimRun({"run", scenario, "--nvram", nv}).rc, 0);
  std::string before;
  // With a NUL as the delimiter getline reads on past the line ends. The store is JSON text and
  // holds no NUL, so this gets the whole file.
  std::getline(std::ifstream(nv), before, '\0');
  ASSERT_EQ(chmod(nv.c_str(), 0444), 0);
  auto r = fwsimRun({"run", scenario, "--nvram", nv});
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("is read-only (mode 0444)"), std::string::npos) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(nv.c_str(), &st), 0);
  // st_mode also carries the file type; the mask leaves the nine permission bits. The mode is
  // checked as well as the content, since a file replaced with identical bytes could still have
  // lost it.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  std::string after;
  std::getline(std::ifstream(nv), after, '\0');
  EXPECT_EQ(before, after);
}

TEST_F(CommandLine, NvramFileKeepsItsPermissions) {
  auto nv = (dir / "nv.json").string();
  ASSERT_EQ(fwsimRun({"run", scenario, "--nvram", nv}).rc, 0);
  // A mode that a newly created file would not normally have: under the common umask 022 it would
  // be 0644. If the second run put a new file in place without carrying the mode over, the check
  // below would see the difference.
  ASSERT_EQ(chmod(nv.c_str(), 0600), 0);
  ASSERT_EQ(fwsimRun({"run", scenario, "--nvram", nv}).rc, 0);
  struct stat st {};
  ASSERT_EQ(stat(nv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CommandLine, NoColorTurnsAutomaticColourOff) {
  // Checks first that colour is on by default, since otherwise its absence below would prove
  // nothing. The escape character \x1b starts every terminal colour sequence, so looking for that
  // one character is enough.
  EXPECT_NE(fwsimRun({"run", scenario}, "", true).out.find('\x1b'), std::string::npos) << "a terminal gets colour";
  ::setenv("NO_COLOR", "1", 1);
  auto plain = fwsimRun({"run", scenario}, "", true);
  // Run while NO_COLOR is still set, to show that the explicit option wins over the variable. The
  // variable belongs to the whole process, so it is removed right after this run, before later
  // tests can see it.
  auto forced = fwsimRun({"run", scenario, "--color", "always"}, "", true);
  ::unsetenv("NO_COLOR");
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  EXPECT_NE(forced.out.find('\x1b'), std::string::npos) << "--color always still colours";
}

// Values written by name in an expectation match the numbers and GUIDs the
// records carry; a failed expectation names itself and shows the records that
// came closest.
class Expectations : public CommandLine {
 protected:
  // Keeps the steps of the remote-hard-disk-boot scenario and replaces only its expectations, so
  // every test here judges the same boot. `expect` must be a complete JSON list, as parse throws
  // on anything else. FWSIM_SCENARIO_DIR has to be a string literal, because it is joined to the
  // file name at compile time.
  Result runWith(const std::string &expect) {
    auto j = fwsim::readBoundedFile(FWSIM_SCENARIO_DIR "/remote-hard-disk-boot.json");
    j["expect"] = nlohmann::json::parse(expect);
    std::ofstream(scenario) << j.dump();
    return fwsimRun({"run", scenario, "--quiet"});
  }
};

TEST_F(Expectations, NamedValuesMatchTheRecordsNumbers) {
  // The device type is given by name and its status as a number in the same entry. "SUCCESS"
  // matches a record that spells the status "EFI_SUCCESS". The last entry holds because no legacy
  // boot from a CD-ROM is recorded.
  auto r = runWith(R"([{"kind": "csm.legacy-boot", "data": {"deviceType": "harddisk", "status": 0}, "count": 1},
                       {"kind": "event.create", "data": {"group": "ReadyToBoot"}},
                       {"kind": "smbus.execute", "data": {"status": "SUCCESS"}},
                       {"kind": "csm.legacy-boot", "data": {"deviceType": "cdrom"}, "absent": true}])");
  EXPECT_EQ(r.rc, 0) << r.err;
}

TEST_F(Expectations, FailureShowsItsIndexAndTheNearestRecords) {
  // The first expectation holds and the second fails, so the index 1 in the message shows that the
  // failing entry is named, counted from 0. The hard-disk boot has the right kind but the wrong
  // device type, which makes it a nearest record.
  auto r = runWith(R"([{"kind": "event.signal-group"}, {"kind": "csm.legacy-boot", "data": {"deviceType": "cdrom"}}])");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("expectation failed: $.expect[1]: csm.legacy-boot"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nearest records:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("LegacyBoot BBS(hard-disk"), std::string::npos) << r.err;
  // The opposite failure: the record exists although it should not, so the message lists the
  // records that match instead of near misses.
  auto absent = runWith(R"([{"kind": "csm.legacy-boot", "absent": true}])");
  EXPECT_NE(absent.err.find("records that match:"), std::string::npos) << absent.err;
  EXPECT_NE(absent.err.find("LegacyBoot BBS(hard-disk"), std::string::npos) << absent.err;
}

// Expectations limited to steps, and device registers at the end of the run:
// each case holds on the scenario or fails with the message shown.
struct ExpectCase {
  const char *name;
  const char *scenario;  // a file in scenarios/, or "builtin:NAME"
  // Steps are counted from 1 and a pair includes both ends: [2, 3] covers the second and third
  // steps. Paths in messages count from 0, so "$.expect[0].steps[1]" is the upper end of the first
  // expectation's window.
  const char *expect;    // the "expect" list
  // 0 when the expectations hold, 1 when the run finished and one failed, 2 when an expectation is
  // refused as written. For example, value 0x0101 under mask 0x0100 has bit 0 outside the mask and
  // could never match, so it gives 2 and not 1.
  int rc;
  const char *err;  // in standard error ("" when it holds)
};

class ExpectationCases : public CommandLine, public ::testing::WithParamInterface<ExpectCase> {};

TEST_P(ExpectationCases, HoldOrFailAsSaid) {
  const auto &c = GetParam();
  std::string from = c.scenario;
  nlohmann::json j;
  // rfind with position 0 tests for the prefix only at the start. The prefix has 8 characters, so
  // substr(8) turns "builtin:default" into "default". The scenario is fetched through the show
  // command, whose output must therefore be valid JSON and nothing else.
  if (from.rfind("builtin:", 0) == 0) {
    auto shown = fwsimRun({"show", "--builtin", from.substr(8)});
    ASSERT_EQ(shown.rc, 0);
    j = nlohmann::json::parse(shown.out);
  } else {
    j = fwsim::readBoundedFile(std::string(FWSIM_SCENARIO_DIR "/") + c.scenario);
  }
  // Replaces the scenario's own expectations, so the result depends on this case's list alone.
  j["expect"] = nlohmann::json::parse(c.expect);
  std::ofstream(scenario) << j.dump();
  auto r = fwsimRun({"run", scenario, "--quiet"});
  EXPECT_EQ(r.rc, c.rc) << r.err;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  // The search above accepts any text when c.err is empty, so a case that holds also has to leave
  // standard error empty.
  if (c.rc == 0) EXPECT_EQ(r.err, "");
}

// remote-hard-disk-boot: step 1 dispatches MgmtAlert (which reads the boot
// options over SMBus), step 2 is a note, step 3 calls BootFromOptions.
// asf-disabled-nic: step 2 (ReadyToBoot) clears the ASF-enable bit (C4h bit 7).
INSTANTIATE_TEST_SUITE_P(
    Fwsim, ExpectationCases,
    ::testing::Values(
        ExpectCase{"AbsentInAQuietStep", "remote-hard-disk-boot.json",
                   R"([{"kind": "smbus.execute", "steps": 2, "absent": true}])", 0, ""},
        // BootFromOptions signals ReadyToBoot, whose handlers talk to the controller again.
        ExpectCase{"PresentAgainInTheLastStep", "remote-hard-disk-boot.json",
                   R"([{"kind": "smbus.execute", "steps": [2, 3], "count": 3}])", 0, ""},
        ExpectCase{"PresentInItsStep", "remote-hard-disk-boot.json",
                   R"([{"kind": "smbus.execute", "steps": 1, "min": 2}])", 0, ""},
        ExpectCase{"AbsentFailsWhereItHappens", "remote-hard-disk-boot.json",
                   R"([{"kind": "smbus.execute", "steps": [1, 2], "absent": true}])", 1,
                   "$.expect[0]: no smbus.execute in steps 1-2: "},
        ExpectCase{
            "StepWindowInASequence", "remote-hard-disk-boot.json",
            R"([{"sequence": [{"kind": "smbus.execute", "steps": 1}, {"kind": "csm.legacy-boot", "steps": 3}]}])", 0,
            ""},
        ExpectCase{"StepWindowInASequenceFails", "remote-hard-disk-boot.json",
                   R"([{"sequence": [{"kind": "csm.legacy-boot", "steps": 2}]}])", 1,
                   "no csm.legacy-boot in step 2 after the earlier ones"},
        ExpectCase{"StepBeyondTheScenario", "remote-hard-disk-boot.json",
                   R"([{"kind": "smbus.execute", "steps": [2, 4], "absent": true}])", 2, "$.expect[0].steps[1]"},
        ExpectCase{"StepsBackwards", "remote-hard-disk-boot.json",
                   R"([{"kind": "smbus.execute", "steps": [3, 2], "absent": true}])", 2, "$.expect[0].steps[1]"},
        ExpectCase{"Pm1EnAfterTheDefaultBoot", "builtin:default",
                   R"([{"register": {"pm1": "PM1_EN", "value": "0x0100", "mask": "0x0100"}}])", 0, ""},
        ExpectCase{"Pm1EnWrongValue", "builtin:default", R"([{"register": {"pm1": "PM1_EN", "value": 0}}])", 1,
                   "$.expect[0]: PM1_EN is 0x0000 at the end: it is 0x0"},
        ExpectCase{"NicNvramAsfEnableCleared", "asf-disabled-nic.json",
                   R"([{"register": {"nicNvram": "0xC4", "value": 0, "mask": "0x80"}},
                       {"register": {"nicNvram": "0xC4", "value": "0x00000003"}}])",
                   0, ""},
        ExpectCase{"NicNvramStillSet", "asf-disabled-nic.json",
                   R"([{"register": {"nicNvram": "0xC4", "value": "0x80", "mask": "0x80"}}])", 1,
                   "NIC NVRAM 0x0C4 & 0x00000080 is 0x00000080 at the end: it is 0x00000003"},
        ExpectCase{"CardReaderConfigRegister", "builtin:default",
                   R"([{"register": {"pci": "02:00.0", "offset": "0x40", "value": "0x12171217"}},
                       {"register": {"pci": "02:00.0", "offset": "0x40", "width": 2, "value": "0x1217"}}])",
                   0, ""},
        ExpectCase{"NoPciFunctionThere", "builtin:default",
                   R"([{"register": {"pci": "09:1F.7", "offset": 0, "value": 0}}])", 1, "no PCI function there"},
        ExpectCase{"RegisterNeedsOneDevice", "builtin:default",
                   R"([{"register": {"pm1": "PM1_EN", "nicNvram": 0, "value": 0}}])", 2, "$.expect[0].register"},
        ExpectCase{"UnalignedPciOffset", "builtin:default",
                   R"([{"register": {"pci": "02:00.0", "offset": 2, "value": 0}}])", 2,
                   "$.expect[0].register.offset: expected an offset aligned to the width"},
        ExpectCase{"ValueOutsideTheMask", "builtin:default",
                   R"([{"register": {"pm1": "PM1_EN", "value": "0x0101", "mask": "0x0100"}}])", 2,
                   "$.expect[0].register.value: expected a value within the mask"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
