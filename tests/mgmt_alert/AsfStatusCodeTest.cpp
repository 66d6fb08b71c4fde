// Status-code alerts: every row of both maps and of the catalogue gives the
// documented bytes on the bus; the first matching row wins; the Force
// Progress Events gate; code types; persistence of failed error events.
#include <span>

#include "AsfExpected.h"
#include "MgmtAlertFixture.h"
#include "emu/Trace.h"
#include "emu/Variables.h"

namespace mgmt_alert_test {
namespace {

using asf_expected::MapRow;

// Finds the catalogue row by a linear search on the event id. An id without a row gives nullptr,
// which expectRowsSend asserts on before it reads the row's bytes.
const asf_expected::Message *messageFor(uint32_t eventId) {
  for (const auto &m : asf_expected::kCatalogue)
    if (m.eventId == eventId) return &m;
  return nullptr;
}

// The event a code selects: its first row in the map (rows 28-32 of the error
// map repeat earlier codes and never win).
uint32_t firstMatch(std::span<const MapRow> map, uint32_t code) {
  // Row order decides here: the scan stops at the first equal code, so sorting or regrouping a map
  // would change the expected message of a repeated code. The 0 below is returned only for a code
  // the map lacks, which cannot happen while expectRowsSend passes codes taken from that same map.
  for (const MapRow &r : map)
    if (r.code == code) return r.eventId;
  return 0;
}

class AsfStatusCodeMap : public MgmtAlertTest {
 protected:
  void SetUp() override {
    setSetup({});
    // The reply has to be set before boot(): with the ready HOB present the driver asks for its
    // boot options inside the entry point, and a later change would leave the progress gate shut
    // for the whole test.
    forceProgressEvents();
    emu::asf::addReadyHob(platform);
    ASSERT_EQ(boot(), EFI_SUCCESS);
  }

  // Reports each row's code through the status-code model and compares the single resulting write
  // with the catalogue. An ASSERT failure leaves this helper at once, so the rows after it are not
  // tried; the trace names the row, counted from 1.
  void expectRowsSend(uint32_t type, std::span<const MapRow> map) {
    for (size_t i = 0; i < map.size(); ++i) {
      const MapRow &row = map[i];
      SCOPED_TRACE(::testing::Message() << "row " << i + 1 << " code " << std::hex << row.code);
      // The expectation comes from the code's first row, not from row.eventId, so a repeated row
      // must produce the earlier row's message.
      const asf_expected::Message *expected = messageFor(firstMatch(map, row.code));
      ASSERT_NE(expected, nullptr);
      // Marking afresh for each row keeps earlier rows out of the count; otherwise the second row
      // would already see two writes.
      mark();
      EXPECT_EQ(status->report(type, row.code), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
      auto w = writesSinceMark();
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0], bytesOf(expected->bus)) << "event " << expected->eventId;
    }
  }
};

TEST_F(AsfStatusCodeMap, EveryProgressRowSendsItsMessage) {
  expectRowsSend(EFI_PROGRESS_CODE, asf_expected::kProgressMap);
}

TEST_F(AsfStatusCodeMap, EveryErrorRowSendsFirstMatchMessage) {
  expectRowsSend(EFI_ERROR_CODE | EFI_ERROR_MAJOR, asf_expected::kErrorMap);
}

// Every catalogue row by id, in catalogue order, as the ReadyToBoot resend
// sends stored ids (this reaches events 45, 47, 49, 56, 57 that no code selects).
// The decoded trace reads each Push Message as its documented meaning.
TEST_F(AsfStatusCodeMap, EveryCatalogueRowByIdAndItsDecoding) {
  // Each id adds four bytes to the list, so the 65 rows make a stored variable of 260 bytes.
  std::vector<uint8_t> ids;
  for (const auto &m : asf_expected::kCatalogue) {
    auto b = u32s({m.eventId});
    ids.insert(ids.end(), b.begin(), b.end());
  }
  setPersisted(ids);
  // Boot has already left transactions in the trace. This count is the index of the first record
  // the ReadyToBoot signal adds.
  const size_t before = platform.trace().ofKind("smbus.execute").size();
  mark();
  readyToBoot();

  auto sent = writesSinceMark();
  auto records = platform.trace().ofKind("smbus.execute");
  // No watchdog configured: Set System State 0, then the 65 rows.
  ASSERT_EQ(sent.size(), 1u + std::size(asf_expected::kCatalogue));
  // Equal growth on both sides is what lets writes and trace records be paired by index. One extra
  // transaction, such as a rejected one, would shift every later pair.
  ASSERT_EQ(records.size(), before + sent.size());
  EXPECT_EQ(sent[0], bytesOf("01 03 18 10 00"));
  for (size_t i = 0; i < std::size(asf_expected::kCatalogue); ++i) {
    const auto &m = asf_expected::kCatalogue[i];
    SCOPED_TRACE(::testing::Message() << "event " << m.eventId);
    EXPECT_EQ(sent[i + 1], bytesOf(m.bus));
    // Record `before` is Set System State, so row 0 is at before + 1, just as its write is at
    // sent[1].
    const nlohmann::json &decoded = records[before + 1 + i]->data()["decoded"];
    // The first bus byte is the command, and 0x04 marks a Push Message. The other rows are Set
    // System State writes, whose state is the fifth byte: in "01 03 18 10 03", index 4 holds 3.
    if (sent[i + 1][0] == 0x04) {
      EXPECT_EQ(decoded["pet"]["meaning"], m.meaning);
    } else {
      EXPECT_EQ(decoded["message"], "Set System State");
      EXPECT_EQ(decoded["state"], sent[i + 1][4]);
    }
  }
  // A resend that succeeds in full also removes the stored list.
  EXPECT_FALSE(persisted());
}

// ---------------------------------------------------------------------------

struct GateCase {
  const char *name;
  uint8_t bootOptionsByte10;
  bool sent;
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

// Only bit 0x10 opens the gate. 0xEF is its complement, with every other bit set, so a driver that
// merely tested the byte for non-zero would fail the last case.
const GateCase kGateCases[] = {
    {"ForceProgressEventsSet", 0x10, true},
    {"ForceProgressEventsClear", 0x00, false},
    {"OtherBitsDoNotOpenGate", 0xEF, false},
};

class AsfForceProgressEvents : public MgmtAlertTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(AsfForceProgressEvents, GatesProgressButNotErrors) {
  const GateCase &c = GetParam();
  setSetup({});
  emu::AsfController::BootOptions o;
  o.bootOptions[1] = c.bootOptionsByte10;
  asf->replyToGetBootOptions(emu::AsfController::returnBootOptions(o));
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);

  mark();
  // A progress code stopped by the gate is answered with EFI_INVALID_PARAMETER, the same status an
  // unmapped code gets.
  EXPECT_EQ(status->progress(0x00051002), (std::vector<EFI_STATUS>{c.sent ? EFI_SUCCESS : EFI_INVALID_PARAMETER}));
  if (c.sent) EXPECT_EQ(writesSinceMark(), (ByteList{bytesOf("04 0D 15 10 0F 6F 02 68 01 FF 00 20 00 40 01")}));
  else EXPECT_TRUE(writesSinceMark().empty());

  // The second mark drops the progress message sent in the open-gate case, so the error check
  // expects exactly one write in all three cases.
  mark();
  EXPECT_EQ(status->error(0x00051009), (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  EXPECT_EQ(writesSinceMark(), (ByteList{bytesOf("04 10 15 10 0F 6F 00 68 10 FF 00 20 00 40 01 00 00 00")}));
}

INSTANTIATE_TEST_SUITE_P(BootOptions, AsfForceProgressEvents, ::testing::ValuesIn(kGateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct TypeCase {
  const char *name;
  uint32_t type;
  uint32_t value;
  EFI_STATUS status;
  const char *bus;                // nullptr: nothing sent
  EFI_TPL tpl = TPL_APPLICATION;  // reported at; above TPL_NOTIFY the alert is held and sent once it drops
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

const TypeCase kTypeCases[] = {
    {"DebugCodeRejected", EFI_DEBUG_CODE, 0x00051009, EFI_INVALID_PARAMETER, nullptr},
    {"UnknownTypeRejected", 0x04, 0x00051009, EFI_INVALID_PARAMETER, nullptr},
    {"UnmappedErrorRejected", EFI_ERROR_CODE, 0x12345678, EFI_INVALID_PARAMETER, nullptr},
    {"SeverityBitsIgnored", EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED, 0x00051009, EFI_SUCCESS,
     "04 10 15 10 0F 6F 00 68 10 FF 00 20 00 40 01 00 00 00"},
    {"SameValueAsProgressIsEvent22", EFI_PROGRESS_CODE, 0x03051002, EFI_SUCCESS,
     "04 0D 15 10 0F 6F 02 68 01 FF 00 00 00 40 13"},
    {"SameValueAsErrorIsEvent41", EFI_ERROR_CODE, 0x03051002, EFI_SUCCESS,
     "04 10 15 10 06 6F 01 00 08 FF 00 22 00 70 61 73 73 77"},
    {"DuplicatedErrorRowSelectsEvent44", EFI_ERROR_CODE, 0x01111000, EFI_SUCCESS,
     "04 10 15 10 01 07 02 68 20 FF 00 07 00 78 48 4F 54 20"},
    {"PlatformProgressCodeSetsSystemState3", EFI_PROGRESS_CODE, 0x92009841, EFI_SUCCESS, "01 03 18 10 03"},
    // Held as the status code its event stands for: a progress event as a
    // progress code, though an error row has the same value.
    {"SameValueAsProgressHeldIsEvent22", EFI_PROGRESS_CODE, 0x03051002, EFI_SUCCESS,
     "04 0D 15 10 0F 6F 02 68 01 FF 00 00 00 40 13", TPL_HIGH_LEVEL},
    {"SameValueAsErrorHeldIsEvent41", EFI_ERROR_CODE, 0x03051002, EFI_SUCCESS,
     "04 10 15 10 06 6F 01 00 08 FF 00 22 00 70 61 73 73 77", TPL_HIGH_LEVEL},
    {"PlatformProgressCodeHeldSetsSystemState3", EFI_PROGRESS_CODE, 0x92009841, EFI_SUCCESS, "01 03 18 10 03",
     TPL_HIGH_LEVEL},
};

class AsfAlertFromStatusCode : public MgmtAlertTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(AsfAlertFromStatusCode, TypeAndValueSelectMessage) {
  const TypeCase &c = GetParam();
  setSetup({});
  forceProgressEvents();
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  mark();
  EXPECT_EQ(status->report(c.type, c.value, c.tpl), (std::vector<EFI_STATUS>{c.status}));
  if (c.bus) EXPECT_EQ(writesSinceMark(), (ByteList{bytesOf(c.bus)}));
  else EXPECT_TRUE(writesSinceMark().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, AsfAlertFromStatusCode, ::testing::ValuesIn(kTypeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct PersistCase {
  const char *name;
  uint32_t code;
  // nullopt means the failed alert is dropped and no variable is written.
  std::optional<uint32_t> persistedId;
};

void PrintTo(const PersistCase &c, std::ostream *os) { *os << c.name; }

const PersistCase kPersistCases[] = {
    {"ChassisIntrusionPersisted", 0x00061000, 61},
    {"UserPasswordPersisted", 0x03051002, 41},
    {"OtherPasswordPersisted", 0x03051003, 42},
    {"MemoryErrorLost", 0x00051009, std::nullopt},
};

class AsfPersistOnFailure : public MgmtAlertTest, public ::testing::WithParamInterface<PersistCase> {};

TEST_P(AsfPersistOnFailure, FailedSendOfPersistentEventIsStored) {
  const PersistCase &c = GetParam();
  setSetup({});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  // Set after boot, so the ready sequence has already completed and only the message pushed by the
  // test fails.
  asf->nackCommand(emu::AsfController::kCmdMessaging);

  // The caller sees the device error whether or not the event was stored.
  EXPECT_EQ(status->error(c.code), (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR}));
  if (c.persistedId) {
    EXPECT_EQ(persisted(), u32s({*c.persistedId}));
    const emu::StoredVariable *v =
        platform.variables().find(u"AsfForcePushErrorPET", gAsfForcePushErrorPetVariableGuid);
    ASSERT_NE(v, nullptr);
    // 7 combines non-volatile (1), boot-service (2) and runtime (4) access. Without the
    // non-volatile bit the list would not survive a reset.
    EXPECT_EQ(v->attributes, 7u);
  } else {
    EXPECT_FALSE(persisted());
    // An absent variable could also have been written and then deleted; the step list shows that
    // the driver never set it.
    auto steps = driverSteps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "set AsfForcePushErrorPET"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, AsfPersistOnFailure, ::testing::ValuesIn(kPersistCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mgmt_alert_test
