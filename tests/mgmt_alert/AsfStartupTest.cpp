// Driver start-up: the entry point's order and its "Setup" gate, the two ways
// the ASF-ready sequence starts (ready HOB, Host Notify) and the sequence and
// ReadyToBoot handler that follow.
#include "MgmtAlertFixture.h"
#include "emu/Faults.h"

namespace mgmt_alert_test {
namespace {

using Steps = std::vector<std::string>;

// ---------------------------------------------------------------------------
// "Setup" gate

struct SetupCase {
  const char *name;
  std::optional<SetupFields> setup;  // nullopt: no "Setup" variable
  bool readFails;
  bool runsEnabled;
};

void PrintTo(const SetupCase &c, std::ostream *os) { *os << c.name; }

class AsfDriverEntrySetup : public MgmtAlertTest, public ::testing::WithParamInterface<SetupCase> {};

// A "Setup" that cannot be read, or is too short to hold AsfEnable, runs the
// driver as enabled: switching off the network controller's ASF firmware is a
// persistent change and is made only on an AsfEnable byte actually read.
const SetupCase kSetupCases[] = {
    {"AsfEnableZero", SetupFields{.asfEnable = 0}, false, false},
    {"AsfEnableOne", SetupFields{.asfEnable = 1}, false, true},
    {"AsfEnableAnyNonZero", SetupFields{.asfEnable = 0x80}, false, true},
    {"Missing", std::nullopt, false, true},
    {"OneByteShortWithZeroes", SetupFields{.asfEnable = 0, .size = 2679}, false, true},
    {"ReadFails", SetupFields{.asfEnable = 0}, true, true},
};

TEST_P(AsfDriverEntrySetup, GateDecidesBetweenNicDisableAndAsf) {
  const SetupCase &c = GetParam();
  if (c.setup) setSetup(*c.setup);
  if (c.readFails) platform.faults().failGetVariable(u"Setup", EFI_DEVICE_ERROR);
  emu::asf::addReadyHob(platform);  // with ASF off even a ready controller is not touched

  EXPECT_EQ(boot(), EFI_SUCCESS);

  Steps steps = driverSteps();
  EXPECT_EQ(readyToBootEvents(TPL_NOTIFY), 1u);  // NIC disable, or the power-button release
  if (c.runsEnabled) {
    EXPECT_TRUE(InOrder(steps, {"get Setup", "locate EFI_SMBUS_HC_PROTOCOL", "install STATUS_CODE_LISTENER_PROTOCOL"}));
    EXPECT_GT(asf->transactionCount(), 0u);
  } else {
    EXPECT_EQ(steps, (Steps{"get Setup", "get Setup", "ReadyToBoot event at 16"}));  // size probe, read
    EXPECT_EQ(asf->transactionCount(), 0u);
    EXPECT_TRUE(smbus->transactions().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, AsfDriverEntrySetup, ::testing::ValuesIn(kSetupCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Entry point

using AsfDriverEntry = MgmtAlertTest;

TEST_F(AsfDriverEntry, WithoutReadyHobRegistersHostNotifyAndSendsNothing) {
  setSetup({});
  EXPECT_EQ(boot(), EFI_SUCCESS);

  EXPECT_TRUE(
      InOrder(driverSteps(), {"get Setup", "locate EFI_SMBUS_HC_PROTOCOL", "locate ASF_PENDING_ALERT_LIST_PROTOCOL",
                              "install ASF_PENDING_ALERT_LIST_PROTOCOL", "notify-register",
                              "install STATUS_CODE_LISTENER_PROTOCOL", "ReadyToBoot event at 16"}));
  EXPECT_EQ(smbus->notifyRegistrations(0x64, 0x83), 1u);
  EXPECT_TRUE(smbus->transactions().empty());
  EXPECT_EQ(platform.locateProtocol(gAsfBootProtocolGuid), nullptr);
  EXPECT_EQ(readyToBootEvents(TPL_CALLBACK), 0u);
}

TEST_F(AsfDriverEntry, ReadyHobRunsReadySequenceBeforeListener) {
  setSetup({});
  emu::asf::addReadyHob(platform);
  EXPECT_EQ(boot(), EFI_SUCCESS);

  Steps steps = driverSteps();
  EXPECT_TRUE(
      InOrder(steps, {"get Setup", "locate EFI_SMBUS_HC_PROTOCOL", "install ASF_PENDING_ALERT_LIST_PROTOCOL",
                      "smbus start-up", "smbus Get Boot Options", "install ASF_BOOT_PROTOCOL", "ReadyToBoot event at 8",
                      "install STATUS_CODE_LISTENER_PROTOCOL", "ReadyToBoot event at 16"}));
  EXPECT_EQ(smbus->notifyRegistrations(0x64, 0x83), 0u);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "notify-register"), 0);
}

TEST_F(AsfDriverEntry, NoSmbusHostControllerReturnsUnsupportedAndInstallsNothing) {
  setSetup({});
  platform.faults().failProtocolLookup(gEfiSmbusHcProtocolGuid);
  EXPECT_EQ(boot(), EFI_UNSUPPORTED);

  for (const std::string &s : driverSteps()) {
    EXPECT_EQ(s.rfind("install ", 0), std::string::npos) << s;
    EXPECT_EQ(s.rfind("ReadyToBoot event", 0), std::string::npos) << s;
  }
}

// ---------------------------------------------------------------------------
// Host Notify trigger

using AsfReadyTrigger = MgmtAlertTest;

TEST_F(AsfReadyTrigger, HostNotifyFromControllerStartsSequenceOnce) {
  setSetup({});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  ASSERT_EQ(asf->transactionCount(), 0u);

  EXPECT_EQ(asf->hostNotify(), 1u);
  const uint64_t afterFirst = asf->transactionCount();
  ASSERT_FALSE(asf->writes().empty());
  EXPECT_EQ(asf->writes().front().command, emu::AsfController::kCmdStartup);
  EXPECT_NE(platform.locateProtocol(gAsfBootProtocolGuid), nullptr);
  EXPECT_EQ(readyToBootEvents(TPL_CALLBACK), 1u);

  asf->hostNotify();  // the sequence runs at most once per boot
  EXPECT_EQ(asf->transactionCount(), afterFirst);
  EXPECT_EQ(readyToBootEvents(TPL_CALLBACK), 1u);
  EXPECT_EQ(platform.handlesWith(gAsfBootProtocolGuid).size(), 1u);
}

TEST_F(AsfReadyTrigger, OtherNotifyDataOrAddressIsIgnored) {
  setSetup({});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_EQ(smbus->hostNotify(0x64, 0x84), 0u);
  EXPECT_EQ(smbus->hostNotify(0x65, 0x83), 0u);
  EXPECT_EQ(asf->transactionCount(), 0u);
}

// ---------------------------------------------------------------------------
// Ready sequence and ReadyToBoot handler

using AsfReadySequence = MgmtAlertTest;

TEST_F(AsfReadySequence, StepsInOrder) {
  setSetup({.watchdogEnable = 1, .biosTimeout = 120, .osTimeout = 300});
  asf->replyToGetBootOptions(emu::AsfController::returnBootOptions({}));
  ASSERT_EQ(boot(), EFI_SUCCESS);
  status->error(0x00051009);  // queued, replayed at the end of the sequence
  asf->hostNotify();

  EXPECT_TRUE(
      InOrder(driverSteps(), {"get ASFDevAddress", "set ASFDevAddress", "smbus start-up", "smbus Get Boot Options",
                              "smbus Clear Boot Options", "install ASF_BOOT_PROTOCOL", "get Setup",
                              "smbus Start Watchdog Timer", "smbus Push Message", "ReadyToBoot event at 8"}));
  EXPECT_EQ(asf->writes().front().data, (std::vector<uint8_t>{0x01, 0x10}));  // start-up message
}

TEST_F(AsfReadySequence, AlertRaisedDuringSequenceIsSentNotQueued) {
  setSetup({});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  // From inside the start-up message's transaction: the driver is already ready.
  bool reported = false;
  smbus->duringTransaction([&](const emu::SmbusTransaction &t) {
    if (t.command == emu::AsfController::kCmdStartup && !reported) {
      reported = true;
      EXPECT_EQ(status->error(0x0005100A), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
    }
  });
  asf->hostNotify();
  ASSERT_TRUE(reported);
  auto pushes = asf->accepted(emu::AsfController::kCmdMessaging);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].data[12], 0x02);  // event 29: no usable system memory
}

using AsfReadyToBoot = MgmtAlertTest;

TEST_F(AsfReadyToBoot, EverySignalSwapsWatchdogsReportsWorkingStateAndResends) {
  setSetup({.watchdogEnable = 1, .biosTimeout = 120, .osTimeout = 300});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);

  for (int signal = 1; signal <= 2; ++signal) {
    SCOPED_TRACE(signal);
    setPersisted(u32s({61}));
    mark();
    readyToBoot();
    auto w = writesSinceMark();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], bytesOf("02 02 14 10"));                                                  // Stop Watchdog
    EXPECT_EQ(w[1], bytesOf("02 12 13 10 2C 01 23 6F 00 48 10 C8 00 07 01 54 04 6D 65 4F"));  // OS, 300 s
    EXPECT_EQ(w[2], bytesOf("01 03 18 10 00"));                                               // S0
    EXPECT_EQ(w[3][2 + 2], 0x05);  // event 61 resent (physical security)
    EXPECT_FALSE(persisted());
  }
}

TEST_F(AsfReadyToBoot, NoHandlerWhileControllerNeverAnnouncedItself) {
  setSetup({.watchdogEnable = 1, .biosTimeout = 120, .osTimeout = 300});
  setPersisted(u32s({41}));
  ASSERT_EQ(boot(), EFI_SUCCESS);
  readyToBoot();
  EXPECT_EQ(asf->transactionCount(), 0u);
  EXPECT_EQ(persisted(), u32s({41}));
}

}  // namespace
}  // namespace mgmt_alert_test
