// The ASF! ACPI table and the SMBIOS type 129 record: what is installed, when,
// and whether ACPICA's disassembler and dmidecode read them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MgmtAlertFixture.h"
#include "PlatformTest.h"
#include "emu/Text.h"
#include "models/AcpiSupport.h"
#include "models/Smbios.h"

namespace {

using emu::AcpiSupport;

constexpr EFI_ACPI_TABLE_VERSION kVersions = 0x0E;  // 1.0b | 2.0 | 3.0
constexpr size_t kTableLength = 160, kChecksum = 9, kIana = 44, kRmcpCompletion = 131, kRmcpSpecialCommand = 136;

std::vector<uint8_t> hexToBytes(const std::string &text) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(emu::parseHexBytes(text, out)) << text;
  return out;
}

// The ASF! table of this platform (ASF 2.0 records back to back), checksum 0,
// RMCP boot-option fields empty.
std::vector<uint8_t> expectedImage() {
  std::string hex =
      // header: "ASF!", length A0h, revision 20h, checksum 0, "VAREK ", "Ostravik", OEM rev 1, "TFSM", 1000000
      "41534621"
      "a0000000"
      "20"
      "00"
      "564152454b20"
      "4f7374726176696b"
      "01000000"
      "5446534d"
      "40420f00"
      // ASF_INFO at 36: type 0, length 16, reset 5, poll FFh, system id 1, IANA (below), flags 0, reserved
      "00001000"
      "05"
      "ff"
      "0100"
      "00000000"
      "00"
      "000000"
      // ASF_ALRT at 52: type 1, length 44, masks 0, 3 alerts of 12 bytes
      "01002c00"
      "0000"
      "03"
      "0c"
      "8904010105"
      "6f006808881700"
      "8904040407"
      "6f006820880300"
      "8905010119"
      "6f006820882200"
      // ASF_RCTL at 96: type 2, length 24, 4 controls of 4 bytes
      "02001800"
      "04"
      "04"
      "0000"
      "00880003"
      "01880002"
      "02880001"
      "03880004"
      // ASF_RMCP at 120: type 3, length 23, capabilities, completion 1, empty boot options
      "03001700"
      "22180000001b0f"
      "01"
      "00000000"
      "00"
      "0000"
      "0000"
      "0000"
      // ASF_ADDR at 143: type 84h (4, last), length 17, SEEPROM 0, 11 addresses
      "84001100"
      "00"
      "0b"
      "5c6888c2d2dca0a2a4a6c8";
  auto image = hexToBytes(hex);
  const uint32_t iana = ASF_IANA_MANUFACTURER_ID;  // stored most significant byte first
  for (size_t i = 0; i < 4; ++i) image[kIana + i] = static_cast<uint8_t>(iana >> (24 - 8 * i));
  return image;
}

// Runs a command, returns what it printed (stdout and stderr).
std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool toolPresent(const std::string &tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::filesystem::path scratchDir(const std::string &name) {
  auto dir = std::filesystem::path(::testing::TempDir()) / ("mgmt_alert_" + name + "_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

class AsfAcpiTableTest : public PlatformTest {
 protected:
  const AcpiSupport::Table &onlyAsfTable(AcpiSupport &acpi) {
    auto tables = acpi.tablesWithSignature("ASF!");
    EXPECT_EQ(tables.size(), 1u);
    static const AcpiSupport::Table kNone;
    return tables.empty() ? kNone : *tables.front();
  }
};

TEST_F(AsfAcpiTableTest, InstalledAtEntryAsTheImageWithItsChecksum) {
  auto &acpi = platform.add<AcpiSupport>();
  board::addAsfBoard(platform, emu::AsfController::noBootOptions(), true);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);

  const auto &t = onlyAsfTable(acpi);
  ASSERT_EQ(t.bytes.size(), kTableLength);
  EXPECT_TRUE(AcpiSupport::checksumOk(t.bytes));
  auto withoutChecksum = t.bytes;
  withoutChecksum[kChecksum] = 0;
  EXPECT_EQ(withoutChecksum, expectedImage());
  EXPECT_EQ(t.version, kVersions);
  EXPECT_EQ(acpi.publishes(), (std::vector<EFI_ACPI_TABLE_VERSION>{kVersions}));

  // The trace carries the installed bytes and the RMCP fields.
  auto records = platform.trace().ofKind("acpi.set-table");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->data()["bytes"], emu::hexBytes(t.bytes));
  EXPECT_EQ(records[0]->data()["asf"]["rmcp"]["completionCode"], 1);
  EXPECT_EQ(records[0]->image, "MgmtAlert");
}

struct RmcpCase {
  const char *name;
  std::vector<uint8_t> reply;  // Get Boot Options reply
  std::string rmcp;            // expected table bytes 131..142
};

class AsfAcpiRmcpTest : public AsfAcpiTableTest, public ::testing::WithParamInterface<RmcpCase> {};

TEST_P(AsfAcpiRmcpTest, BootOptionFieldsFollowTheReceivedRecord) {
  auto &acpi = platform.add<AcpiSupport>();
  board::addAsfBoard(platform, GetParam().reply, true);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  const auto &t = onlyAsfTable(acpi);
  ASSERT_EQ(t.bytes.size(), kTableLength);
  std::vector<uint8_t> rmcp(t.bytes.begin() + kRmcpCompletion, t.bytes.begin() + kRmcpCompletion + 12);
  EXPECT_EQ(emu::hexBytes(rmcp), GetParam().rmcp);
  EXPECT_TRUE(AcpiSupport::checksumOk(t.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    AsfAcpiTable, AsfAcpiRmcpTest,
    ::testing::Values(
        // No record kept: completion code 1, fields zero.
        RmcpCase{"NoBootOptions", emu::AsfController::noBootOptions(), "010000000000000000000000"},
        // Special command 0 (nothing asked): the image stays as it is.
        RmcpCase{"SpecialCommandZero", hexToBytes("1610000011be00000002000000"), "010000000000000000000000"},
        // Hard-drive boot, parameter bytes 01 00: completion 0, bytes 2..12 in received order.
        RmcpCase{"ForceHardDrive", hexToBytes("1610000011be0201000240abcd"), "00000011be0201000240abcd"},
        // Another IANA number and OEM bytes: copied as received, nothing swapped.
        RmcpCase{"OemCommand", hexToBytes("161001020304c1fffe11223344"), "0001020304c1fffe11223344"}),
    [](const auto &info) { return std::string(info.param.name); });

// When the table is installed: at most once per boot, on the direct attempt,
// a (re)installation of the ACPI service or the installation of
// ASF_BOOT_PROTOCOL by the ready sequence, whichever finds both protocols
// first; its RMCP fields are always this boot's (special command 01h).
enum class Step { Dispatch, HostNotify, InstallAcpi, ReinstallAcpi };

struct OnceCase {
  const char *name;
  bool acpiAtEntry;
  bool readyHob;
  std::vector<std::pair<Step, size_t>> steps;  // step, ASF! tables installed after it
};

class AsfAcpiOnceTest : public AsfAcpiTableTest, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(AsfAcpiOnceTest, InstalledAtMostOncePerBoot) {
  const OnceCase &c = GetParam();
  auto &acpi = platform.add<AcpiSupport>(c.acpiAtEntry);
  auto b = board::addAsfBoard(platform, board::returnBootOptions(0x01), c.readyHob);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    switch (c.steps[i].first) {
      case Step::Dispatch: ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS); break;
      case Step::HostNotify: b.asf.hostNotify(); break;
      case Step::InstallAcpi: acpi.install(); break;
      case Step::ReinstallAcpi: acpi.reinstall(); break;
    }
    auto tables = acpi.tablesWithSignature("ASF!");
    EXPECT_EQ(tables.size(), c.steps[i].second);
    EXPECT_EQ(acpi.setTableCalls(), c.steps[i].second);
    if (tables.size() == 1) EXPECT_EQ(tables[0]->bytes.at(kRmcpSpecialCommand), 0x01);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AsfAcpiTable, AsfAcpiOnceTest,
    ::testing::Values(
        OnceCase{"ServiceAndReadyAtEntry",
                 true,
                 true,
                 {{Step::Dispatch, 1}, {Step::ReinstallAcpi, 1}, {Step::ReinstallAcpi, 1}}},
        // The direct attempt fails on ASF_BOOT_PROTOCOL; the Host Notify's
        // ready sequence installs it, and with it the table (the built-in boot).
        OnceCase{"ServiceAtEntryReadyLater",
                 true,
                 false,
                 {{Step::Dispatch, 0}, {Step::HostNotify, 1}, {Step::ReinstallAcpi, 1}, {Step::ReinstallAcpi, 1}}},
        OnceCase{"ReadyAtEntryServiceLater",
                 false,
                 true,
                 {{Step::Dispatch, 0}, {Step::InstallAcpi, 1}, {Step::ReinstallAcpi, 1}}},
        OnceCase{"ServiceBeforeReady",
                 false,
                 false,
                 {{Step::Dispatch, 0}, {Step::InstallAcpi, 0}, {Step::HostNotify, 1}, {Step::ReinstallAcpi, 1}}},
        OnceCase{"NeverReady", true, false, {{Step::Dispatch, 0}, {Step::ReinstallAcpi, 0}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AsfAcpiTableTest, FailedSetAcpiTableClosesTheEventAnyway) {
  auto &acpi = platform.add<AcpiSupport>();
  acpi.failSetAcpiTable(EFI_OUT_OF_RESOURCES);
  board::addAsfBoard(platform, emu::AsfController::noBootOptions(), true);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  EXPECT_EQ(acpi.setTableCalls(), 1u);
  EXPECT_TRUE(acpi.tablesWithSignature("ASF!").empty());
  EXPECT_EQ(acpi.publishes().size(), 1u) << "PublishTables is called all the same";
  acpi.reinstall();
  EXPECT_EQ(acpi.setTableCalls(), 1u) << "the event is closed: no second attempt";
}

TEST_F(AsfAcpiTableTest, DisassemblesWithIaslWithoutErrorsOrWarnings) {
  if (!toolPresent("iasl")) GTEST_SKIP() << "iasl (acpica-tools) is not installed";
  auto &acpi = platform.add<AcpiSupport>();
  board::addAsfBoard(platform, hexToBytes("1610000011be0201000240abcd"), true);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  const auto &t = onlyAsfTable(acpi);

  auto dir = scratchDir("iasl");
  auto file = dir / "asf.dat";
  ASSERT_TRUE(AcpiSupport::writeTableFile(t, file.string()));
  std::string output = run("cd " + dir.string() + " && iasl -d asf.dat");
  // iasl exits 0 even on errors: judge by what it says.
  for (const char *bad : {"Error", "Warning", "Invalid", "checksum", "Unknown"}) {
    EXPECT_EQ(output.find(bad), std::string::npos) << "iasl said:\n" << output;
  }
  std::ifstream dsl(dir / "asf.dsl");
  std::stringstream text;
  text << dsl.rdbuf();
  EXPECT_NE(text.str().find("[ASF RMCP Boot Options]"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[ASF Address]"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("Incorrect checksum"), std::string::npos) << text.str();
  std::filesystem::remove_all(dir);
}

class AsfSmbiosRecordTest : public PlatformTest {};

TEST_F(AsfSmbiosRecordTest, EveryReadyToBootAddsOneType129Structure) {
  auto &smbios = platform.add<emu::Smbios>();
  board::addAsfBoard(platform, emu::AsfController::noBootOptions(), true);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  EXPECT_TRUE(smbios.structures().empty());

  // 33 bytes: type 81h, length 8, handle 0, 01 01 02 01, the two strings, double zero.
  const std::string expected =
      "81080000"
      "01010201"
      "566172656b5f41534600"
      "566172656b5f4153465f30303100"
      "00";
  for (size_t signal = 1; signal <= 2; ++signal) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    board::readyToBoot(platform);
    auto added = platform.trace().ofKind("smbios.add");
    ASSERT_EQ(added.size(), signal);
    EXPECT_EQ(added.back()->data()["bytes"], expected);
    EXPECT_EQ(added.back()->data()["size"], 33);
    ASSERT_EQ(smbios.ofType(129).size(), signal);
    EXPECT_EQ(smbios.ofType(129).back()->strings(), (std::vector<std::string>{"Varek_ASF", "Varek_ASF_001"}));
  }
}

TEST_F(AsfSmbiosRecordTest, NoSmbiosServiceAddsNothingAndReadyToBootGoesOn) {
  auto b = board::addAsfBoard(platform, emu::AsfController::noBootOptions(), true);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  size_t before = b.asf.accepted(emu::AsfController::kCmdSystemState).size();
  board::readyToBoot(platform);
  EXPECT_TRUE(platform.trace().ofKind("smbios.add").empty());
  EXPECT_EQ(b.asf.accepted(emu::AsfController::kCmdSystemState).size(), before + 1) << "system state still sent";
}

TEST_F(AsfSmbiosRecordTest, DmidecodeShowsTheTwoStrings) {
  if (!toolPresent("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  auto &smbios = platform.add<emu::Smbios>();
  board::addAsfBoard(platform, emu::AsfController::noBootOptions(), true);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  board::readyToBoot(platform);

  auto dir = scratchDir("dmidecode");
  auto file = dir / "smbios.bin";
  ASSERT_TRUE(smbios.writeDump(file.string()));
  std::string output = run("dmidecode --from-dump " + file.string());
  EXPECT_NE(output.find("DMI type 129, 8 bytes"), std::string::npos) << output;
  EXPECT_NE(output.find("Varek_ASF\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Varek_ASF_001"), std::string::npos) << output;
  EXPECT_EQ(output.find("Invalid"), std::string::npos) << output;
  std::filesystem::remove_all(dir);
}

}  // namespace
