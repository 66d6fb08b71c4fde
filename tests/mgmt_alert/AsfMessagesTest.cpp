// ASF SMBus messages: the boot-options exchange, the watchdog messages, the
// published device address and the interface to the kept boot options.
#include "MgmtAlertFixture.h"
#include "efi/guid/PwrBtnLockVariable.h"
#include "emu/Variables.h"
#include "models/PwrBtnControl.h"

namespace mgmt_alert_test {
namespace {

// Fetches the driver's copy through its published protocol. A missing protocol gives an empty
// vector, which cannot be mistaken for the 13 zero bytes of a record that was never filled.
std::vector<uint8_t> keptBootOptions(emu::Platform &p) {
  auto *proto = static_cast<ASF_BOOT_PROTOCOL *>(p.locateProtocol(gAsfBootProtocolGuid));
  if (proto == nullptr) return {};
  // GetBootOptions takes no length, so the buffer must hold the full 13-byte record. The 0xEE fill
  // exposes bytes the call leaves unwritten, which a zero fill would hide.
  std::vector<uint8_t> buffer(13, 0xEE);
  // EXPECT is needed here: the ASSERT macros return without a value and do not compile in a
  // function that returns a vector.
  EXPECT_EQ(proto->GetBootOptions(proto, buffer.data()), EFI_SUCCESS);
  return buffer;
}

// ---------------------------------------------------------------------------
// Get / Return / No / Clear Boot Options

struct BootOptionsCase {
  const char *name;
  // Data bytes only, without command or count: sub-command first, version second.
  std::vector<uint8_t> reply;
  // The controller refuses the read itself, so the reply above is never delivered.
  bool nackRead;
  std::vector<uint8_t> kept;   // what GetBootOptions returns afterwards
  // 15h followed by the version byte of the reply, so a reply starting 16 11 is cleared with 15
  // 11.
  std::vector<uint8_t> clear;  // Clear Boot Options data, empty: none sent
  // 1 when bit 1 (02h) of reply byte 9 is set, else 0.
  uint8_t pwrBtnLock;          // "PWRBTNLock" after the entry point
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of a raw
// byte dump.
void PrintTo(const BootOptionsCase &c, std::ostream *os) { *os << c.name; }

// This and kReturn are copied into the case table during start-up, so both must stay defined above
// it.
const std::vector<uint8_t> kZero(13, 0);
const std::vector<uint8_t> kReturn = bytesOf("16 10 00 00 11 BE 01 02 00 00 10 00 00");

const BootOptionsCase kBootOptionsCases[] = {
    {"NoBootOptionsReplyKeepsNothing", bytesOf("17 10"), false, kZero, {}, 0},
    {"ReturnBootOptionsIsKeptAndCleared", kReturn, false, kReturn, {0x15, 0x10}, 0},
    {"ClearEchoesReplyVersion",
     bytesOf("16 11 00 00 11 BE 00 00 00 00 00 00 00"),
     false,
     bytesOf("16 11 00 00 11 BE 00 00 00 00 00 00 00"),
     {0x15, 0x11},
     0},
    {"LockPowerButtonIsTakenFromReturnBootOptions",
     bytesOf("16 10 00 00 11 BE 00 00 00 02 00 00 00"),
     false,
     bytesOf("16 10 00 00 11 BE 00 00 00 02 00 00 00"),
     {0x15, 0x10},
     1},
    // Byte 9 is looked at before the sub-command: the lock bit counts even here.
    {"LockPowerButtonIsTakenFromAnyReply", bytesOf("17 10 00 00 00 00 00 00 00 02 00 00 00"), false, kZero, {}, 1},
    // The rest of a short reply reads as zero.
    {"ShortReturnBootOptionsIsZeroFilled",
     bytesOf("16 10"),
     false,
     bytesOf("16 10 00 00 00 00 00 00 00 00 00 00 00"),
     {0x15, 0x10},
     0},
    {"FailedReadKeepsNothing", kReturn, true, kZero, {}, 0},
    {"ReplyLongerThanRecordKeepsNothing", bytesOf("16 10 00 00 11 BE 00 00 00 02 00 00 00 00"), false, kZero, {}, 0},
};

class AsfBootOptions : public MgmtAlertTest, public ::testing::WithParamInterface<BootOptionsCase> {};

TEST_P(AsfBootOptions, ReplyDecidesWhatIsKeptAndCleared) {
  const BootOptionsCase &c = GetParam();
  // The BIOS timeout gives the ready sequence something to send after the boot options; the last
  // check relies on it.
  setSetup({.watchdogEnable = 1, .biosTimeout = 60});
  platform.add<emu::PwrBtnControl>();
  asf->replyToGetBootOptions(c.reply);
  // Limited to block reads, so that the watchdog write later in the sequence can still be
  // accepted.
  if (c.nackRead) asf->nackIf([](const emu::SmbusTransaction &t) { return t.operation == EfiSmbusReadBlock; });
  // With this HOB in place the ready sequence runs inside boot(), and no Host Notify is needed.
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);

  // Holds for the failed read too: the request is not retried.
  EXPECT_EQ(asf->getBootOptionsCount(), 1u);
  EXPECT_EQ(keptBootOptions(platform), c.kept);
  auto clears = asf->accepted(emu::AsfController::kCmdBootOptions);
  if (c.clear.empty()) {
    EXPECT_TRUE(clears.empty());
  } else {
    // Stops before clears[0] would be read from an empty list.
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].data, c.clear);
  }
  const emu::StoredVariable *lock = platform.variables().find(u"PWRBTNLock", gPwrBtnLockVariableGuid);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->data, std::vector<uint8_t>{c.pwrBtnLock});
  // The sequence goes on whatever the reply: the BIOS watchdog is started.
  EXPECT_EQ(asf->accepted(emu::AsfController::kCmdWatchdog).size(), 1u);
}

// The name becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Replies, AsfBootOptions, ::testing::ValuesIn(kBootOptionsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Watchdog

struct WatchdogCase {
  const char *name;
  SetupFields setup;
  // Full bus form with command and count. Timeout 120 appears as 78 00 and 300 as 2C 01.
  std::vector<std::vector<uint8_t>> atReady;        // watchdog messages of the ready sequence
  // Order counts: the stop (14 10) comes before the OS start, and is expected only if a BIOS timer
  // was started.
  std::vector<std::vector<uint8_t>> atReadyToBoot;  // and of the ReadyToBoot handler
};

void PrintTo(const WatchdogCase &c, std::ostream *os) { *os << c.name; }

// Start Watchdog Timer: 13 10, timeout LSB first, then watchdog 2 / timer
// expired / critical from C8h, system board; event data 2 is 02 BIOS, 04 OS.
const WatchdogCase kWatchdogCases[] = {
    {"BiosThenOs",
     {.watchdogEnable = 1, .biosTimeout = 120, .osTimeout = 300},
     {bytesOf("02 12 13 10 78 00 23 6F 00 00 10 C8 00 07 01 54 02 6D 65 4F")},
     {bytesOf("02 02 14 10"), bytesOf("02 12 13 10 2C 01 23 6F 00 48 10 C8 00 07 01 54 04 6D 65 4F")}},
    {"DisabledSendsNothing", {.watchdogEnable = 0, .biosTimeout = 120, .osTimeout = 300}, {}, {}},
    {"NoBiosTimerNoStop",
     {.watchdogEnable = 1, .biosTimeout = 0, .osTimeout = 300},
     {},
     {bytesOf("02 12 13 10 2C 01 23 6F 00 48 10 C8 00 07 01 54 04 6D 65 4F")}},
    {"NoOsTimerOnlyStop",
     {.watchdogEnable = 1, .biosTimeout = 0x1234, .osTimeout = 0},
     {bytesOf("02 12 13 10 34 12 23 6F 00 00 10 C8 00 07 01 54 02 6D 65 4F")},
     {bytesOf("02 02 14 10")}},
    // Fields beyond the bytes read count as zero: no watchdog.
    {"ShortSetupSendsNothing", {.watchdogEnable = 1, .biosTimeout = 120, .osTimeout = 300, .size = 443}, {}, {}},
};

class AsfWatchdog : public MgmtAlertTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(AsfWatchdog, SetupDecidesStartAndStop) {
  const WatchdogCase &c = GetParam();
  setSetup(c.setup);
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_EQ(writesSinceMark(emu::AsfController::kCmdWatchdog), c.atReady);
  // Moves the starting point past the ready sequence, so its BIOS start is not counted again
  // below.
  mark();
  readyToBoot();
  EXPECT_EQ(writesSinceMark(emu::AsfController::kCmdWatchdog), c.atReadyToBoot);
}

INSTANTIATE_TEST_SUITE_P(Setups, AsfWatchdog, ::testing::ValuesIn(kWatchdogCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// "ASFDevAddress"

struct DevAddressCase {
  const char *name;
  std::optional<std::vector<uint8_t>> stored;
  // Only the low seven bits of a one-byte value are compared: E4h & 7Fh is 64h, so it stays. Two
  // bytes are rewritten even if the first is 64h.
  bool written;
};

void PrintTo(const DevAddressCase &c, std::ostream *os) { *os << c.name; }

const DevAddressCase kDevAddressCases[] = {
    {"MissingIsWritten", std::nullopt, true},
    {"SameAddressIsLeftAlone", std::vector<uint8_t>{0x64}, false},
    {"SameLowSevenBitsIsLeftAlone", std::vector<uint8_t>{0xE4}, false},
    {"OtherAddressIsRewritten", std::vector<uint8_t>{0x65}, true},
    {"WrongSizeIsRewritten", std::vector<uint8_t>{0x64, 0x00}, true},
};

class AsfDeviceAddress : public MgmtAlertTest, public ::testing::WithParamInterface<DevAddressCase> {};

TEST_P(AsfDeviceAddress, PublishedForCurrentBoot) {
  const DevAddressCase &c = GetParam();
  setSetup({});
  if (c.stored) platform.variables().set(u"ASFDevAddress", gAsfDevAddressVariableGuid, 2, *c.stored);
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);

  auto steps = driverSteps();
  // Counts the writes, since the stored value alone cannot tell a rewrite of 64h from no write.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "set ASFDevAddress"), c.written ? 1 : 0);
  const emu::StoredVariable *v = platform.variables().find(u"ASFDevAddress", gAsfDevAddressVariableGuid);
  ASSERT_NE(v, nullptr);
  // A variable left alone may still hold E4h, so its contents are checked only after a write.
  if (c.written) {
    EXPECT_EQ(v->data, std::vector<uint8_t>{0x64});
    EXPECT_EQ(v->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Stored, AsfDeviceAddress, ::testing::ValuesIn(kDevAddressCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

using AsfSendMessage = MgmtAlertTest;

TEST_F(AsfSendMessage, EveryTransactionIsBlockWithPecToController) {
  setSetup({.watchdogEnable = 1, .biosTimeout = 60, .osTimeout = 60});
  asf->replyToGetBootOptions(kReturn);
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  readyToBoot();
  // Keeps the loop from passing on an empty or cut-short list.
  ASSERT_GE(smbus->transactions().size(), 6u);
  for (const emu::SmbusTransaction &t : smbus->transactions()) {
    SCOPED_TRACE(t.index);
    EXPECT_EQ(t.address, 0x64);
    EXPECT_TRUE(t.pec);
    // The one read allowed is command 03h, Get Boot Options.
    EXPECT_TRUE(t.operation == EfiSmbusWriteBlock || (t.operation == EfiSmbusReadBlock && t.command == 0x03));
  }
}

TEST_F(AsfSendMessage, GetBootOptionsWithNullBufferIsRejected) {
  setSetup({});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  auto *proto = static_cast<ASF_BOOT_PROTOCOL *>(platform.locateProtocol(gAsfBootProtocolGuid));
  ASSERT_NE(proto, nullptr);
  // The ready sequence has already run, so the null buffer is the only thing wrong with this call.
  EXPECT_EQ(proto->GetBootOptions(proto, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace mgmt_alert_test
