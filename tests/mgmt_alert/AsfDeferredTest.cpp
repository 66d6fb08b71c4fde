// Deferred alerts (queue before ready, HOB and list replay) and error
// persistence in "AsfForcePushErrorPET" (append on failure, resend at
// ReadyToBoot keeping what fails again, across boots).
#include <functional>

#include "MgmtAlertFixture.h"
#include "emu/Faults.h"
#include "emu/Trace.h"

namespace mgmt_alert_test {
namespace {

// Bus bytes of the Push Messages used below (catalogue rows).
const char *const kEvent28 = "04 10 15 10 0F 6F 00 68 10 FF 00 20 00 40 01 00 00 00";  // 00051009h
const char *const kEvent29 = "04 10 15 10 0F 6F 00 68 10 FF 00 20 00 40 02 00 00 00";  // 0005100Ah
const char *const kEvent41 = "04 10 15 10 06 6F 01 00 08 FF 00 22 00 70 61 73 73 77";  // 03051002h
const char *const kEvent61 = "04 10 15 10 05 6F 00 68 08 FF 00 17 00 63 68 61 73 73";  // 00061000h

using Pick = std::function<bool(const emu::SmbusTransaction &)>;

std::vector<ASF_PENDING_ALERT *> records(LIST_ENTRY *head) {
  std::vector<ASF_PENDING_ALERT *> out;
  for (LIST_ENTRY *l = head->ForwardLink; l != head && out.size() < 100; l = l->ForwardLink)
    out.push_back(
        reinterpret_cast<ASF_PENDING_ALERT *>(reinterpret_cast<uint8_t *>(l) - offsetof(ASF_PENDING_ALERT, Link)));
  return out;
}

// Push Messages whose PET sensor type is `sensorType`.
Pick pushOfSensor(uint8_t sensorType) {
  return [sensorType](const emu::SmbusTransaction &t) {
    return t.command == 0x04 && t.written.size() > 2 && t.written[2] == sensorType;
  };
}

// ---------------------------------------------------------------------------
// Pending alerts

using AsfPendingAlerts = MgmtAlertTest;

TEST_F(AsfPendingAlerts, ErrorCodesQueuedBeforeReadyAndReplayedInOrder) {
  setSetup({});
  forceProgressEvents();
  ASSERT_EQ(boot(), EFI_SUCCESS);
  auto *head = static_cast<LIST_ENTRY *>(platform.locateProtocol(gAsfPendingAlertListProtocolGuid));
  ASSERT_NE(head, nullptr);

  EXPECT_EQ(status->error(0x00051009), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  // No boot options read yet, so Force Progress Events is off: dropped, not queued.
  EXPECT_EQ(status->progress(0x00051002), (std::vector<EFI_STATUS>{EFI_INVALID_PARAMETER}));
  EXPECT_EQ(status->error(0x0005100A), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  EXPECT_EQ(asf->transactionCount(), 0u);

  auto queued = records(head);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]->Signature, ASF_PENDING_ALERT_SIGNATURE);
  EXPECT_EQ(queued[0]->CodeType, EFI_ERROR_CODE);
  EXPECT_EQ(queued[0]->CodeValue, 0x00051009u);
  EXPECT_EQ(queued[1]->CodeValue, 0x0005100Au);

  asf->hostNotify();
  auto pushes = asf->accepted(emu::AsfController::kCmdMessaging);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(busBytes(pushes[0]), bytesOf(kEvent28));
  EXPECT_EQ(busBytes(pushes[1]), bytesOf(kEvent29));
  for (ASF_PENDING_ALERT *r : records(head)) EXPECT_EQ(r->CodeType, ASF_PENDING_ALERT_REPLAYED);
}

// Pool may not be allocated above TPL_NOTIFY: an alert reported from higher
// (an interrupt handler) is queued once the level drops, in order, and the
// platform sees no service called too high (a violation fails the test).
TEST_F(AsfPendingAlerts, QueuedFromAboveNotifyOnceTheLevelDrops) {
  setSetup({});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  auto *head = static_cast<LIST_ENTRY *>(platform.locateProtocol(gAsfPendingAlertListProtocolGuid));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(status->error(0x00051009, TPL_HIGH_LEVEL), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  EXPECT_EQ(status->error(0x0005100A), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  auto queued = records(head);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]->CodeValue, 0x00051009u);
  EXPECT_EQ(queued[1]->CodeValue, 0x0005100Au);

  asf->hostNotify();
  auto pushes = asf->accepted(emu::AsfController::kCmdMessaging);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(busBytes(pushes[0]), bytesOf(kEvent28));
  EXPECT_EQ(busBytes(pushes[1]), bytesOf(kEvent29));
}

// Alerts reported at TPL_HIGH_LEVEL while the held ones are being sent (from
// an interrupt that comes during a send's SMBus transaction) are held too and
// sent after them, in order; none is lost when the drain ends.
struct DuringDrainCase {
  const char *name;
  std::vector<uint32_t> during;  // error codes reported during the first send
  std::vector<const char *> pushes;
};

void PrintTo(const DuringDrainCase &c, std::ostream *os) { *os << c.name; }

class AsfHeldDuringDrain : public MgmtAlertTest, public ::testing::WithParamInterface<DuringDrainCase> {};

TEST_P(AsfHeldDuringDrain, SentAfterTheHeldOnes) {
  const DuringDrainCase &c = GetParam();
  setSetup({});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  bool reported = false;
  smbus->duringTransaction([&](const emu::SmbusTransaction &t) {
    if (reported || t.command != emu::AsfController::kCmdMessaging) return;
    reported = true;
    for (uint32_t code : c.during)
      EXPECT_EQ(status->error(code, TPL_HIGH_LEVEL), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  });
  EXPECT_EQ(status->error(0x00051009, TPL_HIGH_LEVEL), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  EXPECT_TRUE(reported);
  auto pushes = asf->accepted(emu::AsfController::kCmdMessaging);
  ASSERT_EQ(pushes.size(), c.pushes.size());
  for (size_t i = 0; i < pushes.size(); ++i) EXPECT_EQ(busBytes(pushes[i]), bytesOf(c.pushes[i])) << "push " << i;
  // The room is empty again: a later alert is sent alone.
  status->error(0x03051002, TPL_HIGH_LEVEL);
  pushes = asf->accepted(emu::AsfController::kCmdMessaging);
  ASSERT_EQ(pushes.size(), c.pushes.size() + 1);
  EXPECT_EQ(busBytes(pushes.back()), bytesOf(kEvent41));
}

INSTANTIATE_TEST_SUITE_P(PendingAlerts, AsfHeldDuringDrain,
                         ::testing::Values(DuringDrainCase{"NoneArrives", {}, {kEvent28}},
                                           DuringDrainCase{"OneArrives", {0x0005100A}, {kEvent28, kEvent29}},
                                           DuringDrainCase{
                                               "TwoArrive", {0x0005100A, 0x00061000}, {kEvent28, kEvent29, kEvent61}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AsfPendingAlerts, HobsReplayedBeforeList) {
  setSetup({});
  EFI_HOB_GUID_TYPE *hob = emu::asf::addPendingAlertHob(platform, EFI_ERROR_CODE, 0x00051009);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  status->error(0x0005100A);
  asf->hostNotify();

  auto pushes = asf->accepted(emu::AsfController::kCmdMessaging);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(busBytes(pushes[0]), bytesOf(kEvent28));
  EXPECT_EQ(busBytes(pushes[1]), bytesOf(kEvent29));
  EXPECT_EQ(emu::asf::pendingAlertHobCodeType(hob), ASF_PENDING_ALERT_REPLAYED);
}

TEST_F(AsfPendingAlerts, ListOfAnotherComponentIsUsedAndReplayedAfterHobs) {
  setSetup({});
  // Another component published the head first, with two records on it.
  LIST_ENTRY head{&head, &head};
  ASF_PENDING_ALERT theirs[2] = {};
  const uint32_t codes[2] = {0x00061000, 0x03051002};
  for (int i = 0; i < 2; ++i) {
    theirs[i].Signature = ASF_PENDING_ALERT_SIGNATURE;
    theirs[i].CodeType = EFI_ERROR_CODE;
    theirs[i].CodeValue = codes[i];
    theirs[i].Link = {&head, head.BackLink};
    head.BackLink->ForwardLink = &theirs[i].Link;
    head.BackLink = &theirs[i].Link;
  }
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(platform.installProtocol(&handle, gAsfPendingAlertListProtocolGuid, &head), EFI_SUCCESS);
  emu::asf::addPendingAlertHob(platform, EFI_ERROR_CODE, 0x00051009);

  ASSERT_EQ(boot(), EFI_SUCCESS);
  auto steps = driverSteps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "install ASF_PENDING_ALERT_LIST_PROTOCOL"), 0);
  status->error(0x0005100A);  // appended to their list
  ASSERT_EQ(records(&head).size(), 3u);

  asf->hostNotify();
  auto pushes = asf->accepted(emu::AsfController::kCmdMessaging);
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(busBytes(pushes[0]), bytesOf(kEvent28));  // the HOB first
  EXPECT_EQ(busBytes(pushes[1]), bytesOf(kEvent61));
  EXPECT_EQ(busBytes(pushes[2]), bytesOf(kEvent41));
  EXPECT_EQ(busBytes(pushes[3]), bytesOf(kEvent29));
  for (ASF_PENDING_ALERT *r : records(&head)) EXPECT_EQ(r->CodeType, ASF_PENDING_ALERT_REPLAYED);
  platform.uninstallProtocol(handle, gAsfPendingAlertListProtocolGuid, &head);  // the head lives on this stack
}

TEST_F(AsfPendingAlerts, AllocationFailureDropsAlert) {
  setSetup({});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  platform.faults().failAllocationsOfSize(sizeof(ASF_PENDING_ALERT));
  EXPECT_EQ(status->error(0x00051009), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  platform.faults().clear();
  auto *head = static_cast<LIST_ENTRY *>(platform.locateProtocol(gAsfPendingAlertListProtocolGuid));
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(records(head).empty());
  asf->hostNotify();
  EXPECT_TRUE(asf->accepted(emu::AsfController::kCmdMessaging).empty());
}

// Replayed progress codes pass the same gate as live ones: the boot options
// read just before the replay decide (Force Progress Events). The pending
// error is sent either way.
struct ProgressReplayCase {
  const char *name;
  bool forceProgress;
  size_t pushes;
};

class AsfProgressReplay : public MgmtAlertTest, public ::testing::WithParamInterface<ProgressReplayCase> {};

TEST_P(AsfProgressReplay, GatedByForceProgressEvents) {
  const ProgressReplayCase &c = GetParam();
  setSetup({});
  if (c.forceProgress) forceProgressEvents();
  emu::asf::addPendingAlertHob(platform, EFI_PROGRESS_CODE, 0x00051002);
  emu::asf::addPendingAlertHob(platform, EFI_ERROR_CODE, 0x00051009);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  asf->hostNotify();

  auto pushes = asf->accepted(emu::AsfController::kCmdMessaging);
  ASSERT_EQ(pushes.size(), c.pushes);
  EXPECT_EQ(busBytes(pushes.back()), bytesOf(kEvent28));
}

INSTANTIATE_TEST_SUITE_P(PendingAlerts, AsfProgressReplay,
                         ::testing::Values(ProgressReplayCase{"ForceProgressEventsSet", true, 2},
                                           ProgressReplayCase{"ForceProgressEventsClear", false, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// A queued error whose send fails at the replay is persisted like a live one,
// when its row says so (event 41); event 29's row does not.
TEST_F(AsfPendingAlerts, ReplayedErrorThatFailsIsPersisted) {
  setSetup({});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  status->error(0x03051002);
  status->error(0x0005100A);
  asf->nackCommand(emu::AsfController::kCmdMessaging);
  asf->hostNotify();
  EXPECT_EQ(persisted(), u32s({41}));
}

// The road of one alert: 0005100Ah reported before the controller is ready is
// queued, the Host Notify 83h starts the ready sequence, the boot options are
// read, and the alert goes out as the Push Message of event 29.
TEST_F(AsfPendingAlerts, RoadOfOneAlert) {
  setSetup({});
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_EQ(status->error(0x0005100A), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  EXPECT_TRUE(smbus->transactions().empty());

  EXPECT_EQ(asf->hostNotify(0x83), 1u);
  EXPECT_TRUE(InOrder(driverSteps(), {"smbus start-up", "smbus Get Boot Options", "smbus Push Message"}));
  const emu::SmbusTransaction &last = smbus->transactions().back();
  std::vector<uint8_t> bus{last.command, static_cast<uint8_t>(last.written.size())};
  bus.insert(bus.end(), last.written.begin(), last.written.end());
  EXPECT_EQ(bus, bytesOf(kEvent29));
  EXPECT_EQ(last.status, EFI_SUCCESS);
  const emu::TraceRecord *rec = platform.trace().ofKind("smbus.execute").back();
  EXPECT_NE(rec->text.find("firmware error: no usable system memory (critical, ASF 1.0)"), std::string::npos)
      << rec->text;
}

// ---------------------------------------------------------------------------
// Persisted error events

using AsfPersistedErrors = MgmtAlertTest;

TEST_F(AsfPersistedErrors, FailuresAppendInOrder) {
  setSetup({});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  asf->nackCommand(emu::AsfController::kCmdMessaging);
  status->error(0x03051002);
  status->error(0x00061000);
  status->error(0x03051002);
  EXPECT_EQ(persisted(), u32s({41, 61, 41}));
}

// The variable services may not be called above TPL_CALLBACK, nor the SMBus
// host controller above TPL_NOTIFY: an error that fails at TPL_NOTIFY is
// appended once the level drops; one reported above TPL_NOTIFY is held (the
// listener cannot know yet), sent once the level drops, and appended when that
// send fails. In order, and the platform sees no service or protocol member
// called too high (a violation fails the test).
struct AboveCallbackCase {
  EFI_TPL tpl;
  EFI_STATUS listener;  // what the listener answers the report made at `tpl`
};

void PrintTo(const AboveCallbackCase &c, std::ostream *os) { *os << "TPL " << c.tpl; }

class AsfPersistAboveCallback : public MgmtAlertTest, public ::testing::WithParamInterface<AboveCallbackCase> {};

TEST_P(AsfPersistAboveCallback, AppendedOnceTheLevelDrops) {
  setSetup({});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  asf->nackCommand(emu::AsfController::kCmdMessaging);
  status->error(0x03051002);
  EXPECT_EQ(status->error(0x00061000, GetParam().tpl), (std::vector<EFI_STATUS>{GetParam().listener}));
  status->error(0x03051002);
  EXPECT_EQ(persisted(), u32s({41, 61, 41}));
}

INSTANTIATE_TEST_SUITE_P(PersistedErrors, AsfPersistAboveCallback,
                         ::testing::Values(AboveCallbackCase{TPL_NOTIFY, EFI_DEVICE_ERROR},
                                           AboveCallbackCase{TPL_HIGH_LEVEL, EFI_SUCCESS}));

// However the host reports the failed send (a NACK, a bus time-out, a PEC
// mismatch), the listener sees EFI_DEVICE_ERROR, the id is persisted, and a
// resend that fails the same way keeps it.
struct FailureStatusCase {
  const char *name;
  EFI_STATUS status;
};

class AsfSendFailure : public MgmtAlertTest, public ::testing::WithParamInterface<FailureStatusCase> {};

TEST_P(AsfSendFailure, CountsAsFailed) {
  setSetup({});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  smbus->setFailureStatus(GetParam().status);
  asf->nackCommand(emu::AsfController::kCmdMessaging);
  EXPECT_EQ(status->error(0x03051002), (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR}));
  EXPECT_EQ(persisted(), u32s({41}));
  readyToBoot();
  EXPECT_EQ(persisted(), u32s({41}));
}

INSTANTIATE_TEST_SUITE_P(PersistedErrors, AsfSendFailure,
                         ::testing::Values(FailureStatusCase{"Nack", EFI_DEVICE_ERROR},
                                           FailureStatusCase{"BusTimeout", EFI_TIMEOUT},
                                           FailureStatusCase{"PecMismatch", EFIERR(27)}),  // EFI_CRC_ERROR
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AsfPersistedErrors, TrailingBytesDroppedWhenAppending) {
  setSetup({});
  auto stored = u32s({61});
  stored.push_back(0xAA);
  stored.push_back(0xBB);
  setPersisted(stored);
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  asf->nackCommand(emu::AsfController::kCmdMessaging);
  status->error(0x03051003);
  EXPECT_EQ(persisted(), u32s({61, 42}));
}

TEST_F(AsfPersistedErrors, ErrorIdHobsStoredBeforeAnythingElse) {
  setSetup({});
  emu::asf::addErrorIdHob(platform, 61);
  emu::asf::addErrorIdHob(platform, 61);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_TRUE(InOrder(driverSteps(), {"set AsfForcePushErrorPET", "set AsfForcePushErrorPET", "notify-register"}));
  EXPECT_EQ(persisted(), u32s({61, 61}));

  asf->hostNotify();
  mark();
  readyToBoot();
  EXPECT_EQ(writesSinceMark(emu::AsfController::kCmdMessaging), (ByteList{bytesOf(kEvent61), bytesOf(kEvent61)}));
  EXPECT_FALSE(persisted());
}

struct ResendCase {
  const char *name;
  std::vector<uint8_t> stored;
  Pick nack;
  size_t attempts;                            // Push Messages tried
  std::optional<std::vector<uint8_t>> after;  // nullopt: deleted
};

void PrintTo(const ResendCase &c, std::ostream *os) { *os << c.name; }

const ResendCase kResendCases[] = {
    {"UnknownIdStays", u32s({41, 99, 61}), nullptr, 2, u32s({99})},
    {"AllFailAllStay", u32s({41, 61}), [](const emu::SmbusTransaction &t) { return t.command == 0x04; }, 2,
     u32s({41, 61})},
    {"OnlyFailingIdStays", u32s({41, 61, 41}), pushOfSensor(0x05), 3, u32s({61})},
    {"AllSentVariableDeleted", u32s({41, 61}), nullptr, 2, std::nullopt},
    {"TrailingBytesDropped", bytesOf("29 00 00 00 AA BB"), nullptr, 1, std::nullopt},
    {"ShorterThanOneIdDeleted", bytesOf("29 00"), nullptr, 0, std::nullopt},
};

class AsfResend : public MgmtAlertTest, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(AsfResend, KeepsExactlyIdsThatFailAgain) {
  const ResendCase &c = GetParam();
  setSetup({});
  setPersisted(c.stored);
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  if (c.nack) asf->nackIf(c.nack);
  const size_t before = asf->writes().size();
  readyToBoot();
  size_t attempts = 0;
  for (size_t i = before; i < asf->writes().size(); ++i) attempts += asf->writes()[i].command == 0x04;
  EXPECT_EQ(attempts, c.attempts);
  EXPECT_EQ(persisted(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Stored, AsfResend, ::testing::ValuesIn(kResendCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An id appended while the resend is under way (a status code reported from
// inside one of its transactions) is kept by the resend's final write. A list
// that is gone by then (deleted from inside a transaction) is written again
// with the ids that failed, or stays deleted.
struct AppendCase {
  const char *name;
  bool resendFails;
  std::optional<std::vector<uint8_t>> after;  // nullopt: deleted
  bool deleteInstead = false;                 // the list is deleted, nothing appended
};

void PrintTo(const AppendCase &c, std::ostream *os) { *os << c.name; }

const AppendCase kAppendCases[] = {
    {"ResendFailsToo", true, u32s({41, 42})},
    {"ResendSucceeds", false, u32s({42})},
    {"DeletedMeanwhileResendFails", true, u32s({41}), true},
    {"DeletedMeanwhileResendSucceeds", false, std::nullopt, true},
};

class AsfResendConcurrentAppend : public MgmtAlertTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AsfResendConcurrentAppend, AppendedIdIsNotLost) {
  const AppendCase &c = GetParam();
  setSetup({});
  setPersisted(u32s({41}));
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  // Platform security alerts: event 42 (offset 04h) always fails, event 41 (01h) as the case says.
  asf->nackIf([&c](const emu::SmbusTransaction &t) {
    if (t.command != 0x04 || t.written.size() < 5 || t.written[2] != 0x06) return false;
    return t.written[4] == 0x04 || c.resendFails;
  });
  bool reported = false;
  smbus->duringTransaction([&](const emu::SmbusTransaction &t) {
    if (t.command == 0x04 && !reported) {
      reported = true;
      if (c.deleteInstead)
        EXPECT_TRUE(platform.variables().erase(u"AsfForcePushErrorPET", gAsfForcePushErrorPetVariableGuid));
      else EXPECT_EQ(status->error(0x03051003, TPL_NOTIFY), (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR}));
    }
  });
  readyToBoot();
  ASSERT_TRUE(reported);
  EXPECT_EQ(persisted(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Resend, AsfResendConcurrentAppend, ::testing::ValuesIn(kAppendCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AsfPersistedErrors, LongListBoundedAndKept) {
  setSetup({});
  std::vector<uint8_t> stored;
  for (int i = 0; i < 300; ++i) {
    auto b = u32s({41});
    stored.insert(stored.end(), b.begin(), b.end());
  }
  setPersisted(stored);
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  asf->nackCommand(emu::AsfController::kCmdMessaging);
  const uint64_t before = asf->transactionCount();

  status->error(0x00061000);  // fails; a full list does not grow
  readyToBoot();
  // Event 61 once, Set System State, then at most 256 stored ids per boot; none is lost.
  EXPECT_EQ(asf->transactionCount() - before, 1u + 1u + 256u);
  EXPECT_EQ(persisted(), stored);
}

struct AllocCase {
  const char *name;
  bool duringResend;  // else while appending a failed event
};

void PrintTo(const AllocCase &c, std::ostream *os) { *os << c.name; }

const AllocCase kAllocCases[] = {{"Append", false}, {"Resend", true}};

class AsfPersistedErrorsAllocation : public MgmtAlertTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(AsfPersistedErrorsAllocation, FailureLeavesVariableUnchanged) {
  setSetup({});
  setPersisted(u32s({41, 61}));
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  asf->nackCommand(emu::AsfController::kCmdMessaging);
  platform.faults().failAllocationsOfSize(8 + 4);  // the stored list plus room for one id
  if (GetParam().duringResend) readyToBoot();
  else EXPECT_EQ(status->error(0x03051003), (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR}));
  EXPECT_EQ(persisted(), u32s({41, 61}));
}

INSTANTIATE_TEST_SUITE_P(Steps, AsfPersistedErrorsAllocation, ::testing::ValuesIn(kAllocCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Event 41 fails in the first boot and again at its ReadyToBoot; the next
// boot (the NV store carried over) resends it at ReadyToBoot and, once it goes
// out, deletes the variable.
TEST_F(AsfPersistedErrors, SurvivesRebootUntilDelivered) {
  setSetup({});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  asf->nackCommand(emu::AsfController::kCmdMessaging);
  EXPECT_EQ(status->error(0x03051002), (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR}));
  EXPECT_EQ(persisted(), u32s({41}));
  readyToBoot();
  EXPECT_EQ(persisted(), u32s({41}));

  rebootWithModels();
  EXPECT_EQ(persisted(), u32s({41}));
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  mark();
  readyToBoot();
  EXPECT_EQ(writesSinceMark(emu::AsfController::kCmdMessaging), (ByteList{bytesOf(kEvent41)}));
  EXPECT_FALSE(persisted());
}

}  // namespace
}  // namespace mgmt_alert_test
