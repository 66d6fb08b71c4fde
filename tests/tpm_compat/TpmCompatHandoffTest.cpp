// Legacy-boot hand-off and the resident image's log-event service.
#include "TpmCompatFixture.h"

using namespace tcgimg;

namespace {
// Event data of the log-event calls.
const std::vector<uint8_t> kEventData = {'T', 'P', 'M', '!'};
}  // namespace

class TpmCompatHandoff : public TpmCompatTest {
 protected:
  // Installs through ReadyToBoot and returns the resident header.
  uint8_t *installed() {
    load();
    readyToBoot();
    return residentCopy();
  }
};

// ---------------------------------------------------------------------------
// Hand-off at LegacyBoot

struct PositionCase {
  const char *name;
  uint64_t lasa, lastEntry;
  uint32_t offset;  // low 32 bits of lastEntry minus low 32 bits of Lasa, modulo 2^32
};

class TpmCompatHandoffPosition : public TpmCompatHandoff, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(TpmCompatHandoffPosition, LegacyBootStoresLastEntryOffset) {
  const auto &c = GetParam();
  tcg.setLogArea(c.lasa, kLaml);
  tcg.setLastEntry(c.lastEntry);
  tcg.setInstanceValue(0xCAFE0042);
  uint8_t *r = installed();
  legacyBoot();
  EXPECT_EQ(getLe<uint32_t>(r + kLastEntryOffset), c.offset);
  EXPECT_EQ(getLe<uint32_t>(r + kTcgInstanceValue), 0xCAFE0042u);
  EXPECT_EQ(getLe<uint64_t>(r + kLogEventCallback), 0u);
  EXPECT_EQ(getLe<uint32_t>(r + kReserved60), 0u);
  EXPECT_EQ(tcg.statusChecks(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, TpmCompatHandoffPosition,
                         ::testing::Values(PositionCase{"InsideLog", 0x7F0A0000, 0x7F0A1234, 0x1234},
                                           PositionCase{"AtLogStart", 0x7F0A0000, 0x7F0A0000, 0},
                                           // Last entry below the log start: 0x1000 - 0x2000 wraps to 0xFFFFF000.
                                           PositionCase{"BelowLogStartWraps", 0x2000, 0x1000, 0xFFFFF000},
                                           // Only the low 32 bits of either address count.
                                           PositionCase{"HighBitsIgnored", 0x500000100, 0x300000180, 0x80}),
                         [](const auto &info) { return std::string(info.param.name); });

// What StatusCheck reports besides the last entry: the capability record,
// the feature flags and the log location. The hand-off uses none of them: a
// TPM reported absent or deactivated, another version, flags set or another
// log location leave the handed-over position and value as they are; only
// the last entry and the TCPA table's Lasa place the position.
struct ReportCase {
  const char *name;
  void (*arrange)(emu::Tcg &tcg);
};

class TpmCompatHandoffReport : public TpmCompatHandoff, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(TpmCompatHandoffReport, HandoffIgnoresCapabilityFlagsAndLogLocation) {
  tcg.setLastEntry(kLasa + 0x2468);
  tcg.setInstanceValue(0x0BADF00D);
  GetParam().arrange(tcg);
  uint8_t *r = installed();
  legacyBoot();
  ASSERT_EQ(tcg.statusChecks(), 1u);
  auto checks = platform.trace().ofKind("tcg.status-check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]->data()["status"], "EFI_SUCCESS");
  EXPECT_EQ(getLe<uint32_t>(r + kLastEntryOffset), 0x2468u);
  EXPECT_EQ(getLe<uint32_t>(r + kTcgInstanceValue), 0x0BADF00Du);
  EXPECT_EQ(getLe<uint64_t>(r + kLogEventCallback), 0u);
}

INSTANTIATE_TEST_SUITE_P(Reports, TpmCompatHandoffReport,
                         ::testing::Values(ReportCase{"AsShipped", [](emu::Tcg &) {}},
                                           ReportCase{"TpmAbsent",
                                                      [](emu::Tcg &t) {
                                                        auto c = emu::Tcg::defaultCapability();
                                                        c.TPMPresentFlag = 0;
                                                        t.setCapability(c);
                                                      }},
                                           ReportCase{"TpmDeactivated",
                                                      [](emu::Tcg &t) {
                                                        auto c = emu::Tcg::defaultCapability();
                                                        c.TPMDeactivatedFlag = 1;
                                                        t.setCapability(c);
                                                      }},
                                           ReportCase{"Version11NoHashSizeZero",
                                                      [](emu::Tcg &t) {
                                                        auto c = emu::Tcg::defaultCapability();
                                                        c.Size = 0;
                                                        c.StructureVersion = {1, 1, 0, 0};
                                                        c.ProtocolSpecVersion = {1, 1, 0, 0};
                                                        c.HashAlgorithmBitmap = 0;
                                                        t.setCapability(c);
                                                      }},
                                           ReportCase{"FeatureFlagsAllSet",
                                                      [](emu::Tcg &t) { t.setFeatureFlags(0xFFFFFFFF); }},
                                           // A log location other than the TCPA table's Lasa: the position is still
                                           // taken from Lasa.
                                           ReportCase{"LogLocationElsewhere",
                                                      [](emu::Tcg &t) { t.setEventLogLocation(0x7F0A0000 + 0x1000); }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TpmCompatHandoff, SecondLegacyBootChangesNothing) {
  tcg.setLastEntry(kLasa + 0x40);
  uint8_t *r = installed();
  legacyBoot();
  std::vector<uint8_t> after(r, r + images.resident.size());
  tcg.setLastEntry(kLasa + 0x80);
  legacyBoot();
  EXPECT_EQ(std::vector<uint8_t>(r, r + images.resident.size()), after);
  EXPECT_EQ(tcg.statusChecks(), 1u);
  EXPECT_EQ(platform.eventsInGroup(gEfiEventLegacyBootGuid), 1u);  // the event stays registered
}

// No position to hand over: the service is still withdrawn and both position
// fields read 0 (marks written first, so that the zeroes are the hand-off's).
// With the TCG service gone nothing is called through a missing interface.
struct NoPositionCase {
  const char *name;
  void (*arrange)(emu::Tcg &tcg);
  unsigned statusChecks;
};

class TpmCompatHandoffNoPosition : public TpmCompatHandoff, public ::testing::WithParamInterface<NoPositionCase> {};

TEST_P(TpmCompatHandoffNoPosition, ZeroesPositionsAndWithdrawsService) {
  uint8_t *r = installed();
  std::memset(r + kTcgInstanceValue, 0xEE, 8);
  std::memset(r + kReserved60, 0xEE, 4);
  GetParam().arrange(tcg);
  legacyBoot();
  EXPECT_EQ(tcg.statusChecks(), GetParam().statusChecks);
  EXPECT_EQ(getLe<uint32_t>(r + kLastEntryOffset), 0u);
  EXPECT_EQ(getLe<uint32_t>(r + kTcgInstanceValue), 0u);
  EXPECT_EQ(getLe<uint64_t>(r + kLogEventCallback), 0u);
  EXPECT_EQ(getLe<uint32_t>(r + kReserved60), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TpmCompatHandoffNoPosition,
    ::testing::Values(NoPositionCase{"StatusCheckFails", [](emu::Tcg &t) { t.failStatusCheck(EFI_DEVICE_ERROR); }, 1},
                      NoPositionCase{"TcgGone", [](emu::Tcg &t) { t.uninstall(); }, 0},
                      NoPositionCase{"TcpaTableGone", [](emu::Tcg &t) { t.setTcpaTablePresent(false); }, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// Installation stopped before anything was published: a LegacyBoot signal
// finds no hand-off to do.
TEST_F(TpmCompatHandoff, LegacyBootWithoutInstallationDoesNothing) {
  load();
  fv.removeFile(kAuxiliaryFile);
  readyToBoot();
  legacyBoot();
  EXPECT_EQ(tcg.statusChecks(), 0u);
}

// The CSM's LegacyBoot announces the legacy boot to the platform: the hand-off
// runs from it before the legacy OS starts.
TEST_F(TpmCompatHandoff, CsmLegacyBootRunsHandoff) {
  tcg.setLastEntry(kLasa + 0x10);
  uint8_t *r = installed();
  // BBS hard-disk node, then the end node.
  uint8_t path[13] = {0x05, 0x01, 0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(csm.protocol()->LegacyBoot(csm.protocol(), reinterpret_cast<BBS_BBS_DEVICE_PATH *>(path), 0, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(getLe<uint32_t>(r + kLastEntryOffset), 0x10u);
  EXPECT_EQ(getLe<uint64_t>(r + kLogEventCallback), 0u);
}

// ---------------------------------------------------------------------------
// Log-event service, called as the resident image calls it

struct LogEventCase {
  const char *name;
  EFI_STATUS logEvent;
};

class TpmCompatLogEvent : public TpmCompatHandoff, public ::testing::WithParamInterface<LogEventCase> {};

TEST_P(TpmCompatLogEvent, PassesRecordWithFlagsOne) {
  tcg.failLogEvent(GetParam().logEvent);
  uint8_t *r = installed();
  uint64_t callback = getLe<uint64_t>(r + kLogEventCallback);
  EXPECT_EQ(emu::callResidentLogEvent(platform, callback, 5, 0x80000001, kEventData), GetParam().logEvent);
  ASSERT_EQ(tcg.events().size(), 1u);
  const auto &logged = tcg.events()[0];
  EXPECT_EQ(logged.flags, 1u);
  EXPECT_EQ(logged.pcrIndex, 5u);
  EXPECT_EQ(logged.eventType, 0x80000001u);
  EXPECT_EQ(logged.data, kEventData);
  EXPECT_TRUE(logged.eventNumberGiven);
  EXPECT_EQ(logged.image, "TpmCompat");
}

INSTANTIATE_TEST_SUITE_P(Statuses, TpmCompatLogEvent,
                         ::testing::Values(LogEventCase{"Success", EFI_SUCCESS},
                                           LogEventCase{"DeviceError", EFI_DEVICE_ERROR}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TpmCompatHandoff, LogEventWithTcgGoneReturnsNotFound) {
  uint8_t *r = installed();
  tcg.uninstall();
  EXPECT_EQ(emu::callResidentLogEvent(platform, getLe<uint64_t>(r + kLogEventCallback), 5, 1, kEventData),
            EFI_NOT_FOUND);
  EXPECT_TRUE(tcg.events().empty());
}
