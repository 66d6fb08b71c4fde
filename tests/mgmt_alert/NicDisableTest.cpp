// AsfNicDisableNotify on the emulated network controller: with ASF switched
// off in "Setup", the driver's ReadyToBoot handler clears the controller's own
// ASF enable bit in its NVRAM under the controller's lock.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "MgmtAlertFixture.h"
#include "PlatformTest.h"
#include "models/NicController.h"

namespace {

using emu::NicController;

constexpr uint32_t kImageStart = 0x74;  // first NVRAM dword the driver reads
constexpr uint32_t kCrcDword = 0xFC;    // the CRC dword, last one read
constexpr uint32_t kAsfConfig = 0xC4;   // bit 7: the controller's ASF enable
constexpr uint32_t kAsfEnable = 0x80;
constexpr size_t kImageDwords = 35;
constexpr size_t kOpsWhenClearing = kImageDwords + 4;  // + write, read-back, CRC write, read-back

uint32_t byteSwap(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v & 0xFF00u) << 8) | (v << 24); }

// The reference CRC: zlib's CRC-32 over NVRAM bytes 0x74..0xFB. The model
// stores every dword most significant byte first, so these bytes are exactly
// the stream in which each dword contributes its bytes most significant first.
uint32_t zlibCrcOfGuardedBytes(NicController &nic) {
  const auto &nv = nic.nvram();
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), nv.data() + kImageStart, static_cast<uInt>(kCrcDword - kImageStart)));
}

class NicDisableTest : public PlatformTest {
 protected:
  NicController &nic = platform.add<NicController>();

  void fillNvram(uint32_t seed, bool asfEnabled) {
    std::mt19937 rng(seed);
    for (uint32_t a = 0; a < NicController::kNvramSize; a += 4) nic.setNvramDword(a, rng());
    uint32_t config = nic.nvramDword(kAsfConfig);
    nic.setNvramDword(kAsfConfig, asfEnabled ? (config | kAsfEnable) : (config & ~kAsfEnable));
  }

  void boot() {
    board::setSetup(platform, false);
    ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  }

  void bootAndSignal(int readyToBootSignals = 1) {
    boot();
    for (int i = 0; i < readyToBootSignals; ++i) board::readyToBoot(platform);
  }

  std::vector<NicController::NvramOp> writes() const {
    std::vector<NicController::NvramOp> out;
    for (const auto &op : nic.nvramOps())
      if (op.write) out.push_back(op);
    return out;
  }
};

TEST_F(NicDisableTest, AsfBitSetIsClearedAndCrcRewritten) {
  fillNvram(1, true);
  uint32_t config = nic.nvramDword(kAsfConfig);
  bootAndSignal();

  EXPECT_EQ(nic.nvramDword(kAsfConfig), config & ~kAsfEnable);
  auto w = writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].address, kAsfConfig);
  EXPECT_EQ(w[0].value, config & ~kAsfEnable);
  EXPECT_EQ(w[1].address, kCrcDword);
  EXPECT_EQ(w[1].value, byteSwap(zlibCrcOfGuardedBytes(nic))) << "the CRC is stored byte-reversed";
  EXPECT_EQ(nic.window(nic::WIN_CONTROL) & 1u, 1u);
  EXPECT_EQ(nic.window0Writes(), 1u);
  EXPECT_FALSE(nic.lockGranted());
  EXPECT_EQ(nic.lockReleases(), 1u);
}

TEST_F(NicDisableTest, FullSequenceRunsInOrder) {
  fillNvram(2, true);
  bootAndSignal();

  std::vector<std::pair<bool, uint32_t>> expected;  // (write, address)
  for (uint32_t k = 0; k < kImageDwords; ++k) expected.push_back({false, kImageStart + 4 * k});
  expected.insert(expected.end(), {{true, kAsfConfig}, {false, kAsfConfig}, {true, kCrcDword}, {false, kCrcDword}});
  std::vector<std::pair<bool, uint32_t>> seen;
  for (const auto &op : nic.nvramOps()) {
    EXPECT_TRUE(op.completed);
    seen.push_back({op.write, op.address});
  }
  EXPECT_EQ(seen, expected);

  auto kinds = board::kindsWithPrefixes(platform, {"nic.lock.", "nic.window.", "nic.nvram.read", "nic.nvram.write"});
  ASSERT_EQ(kinds.size(), 4 + kOpsWhenClearing);
  EXPECT_EQ(kinds[0], "nic.lock.request");
  EXPECT_EQ(kinds[1], "nic.lock.grant");
  EXPECT_EQ(kinds[kinds.size() - 2], "nic.window.write");
  EXPECT_EQ(kinds.back(), "nic.lock.release");
}

TEST_F(NicDisableTest, CrcMatchesZlibForRandomNvramContents) {
  boot();
  for (uint32_t seed = 100; seed < 110; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fillNvram(seed, true);
    board::readyToBoot(platform);
    auto w = writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back().address, kCrcDword);
    EXPECT_EQ(w.back().value, byteSwap(zlibCrcOfGuardedBytes(nic)));
  }
}

TEST_F(NicDisableTest, AsfBitClearTakesAndReleasesTheLockOnly) {
  fillNvram(3, false);
  auto before = nic.nvram();
  bootAndSignal();

  EXPECT_EQ(nic.nvramOps().size(), kImageDwords);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(nic.nvram(), before);
  EXPECT_EQ(nic.window0Writes(), 0u);
  EXPECT_EQ(nic.lockReleases(), 1u);
  EXPECT_FALSE(nic.lockGranted());
}

TEST_F(NicDisableTest, LaterReadyToBootSignalsFindTheBitClear) {
  fillNvram(4, true);
  bootAndSignal(3);

  EXPECT_EQ(writes().size(), 2u) << "only the first signal writes";
  EXPECT_EQ(nic.nvramOps().size(), kOpsWhenClearing + 2 * kImageDwords);
  EXPECT_EQ(nic.window0Writes(), 1u);
  EXPECT_EQ(nic.lockReleases(), 3u);
}

TEST_F(NicDisableTest, NvramChangePersistsIntoTheNextBoot) {
  fillNvram(5, true);
  bootAndSignal();
  auto afterFirstBoot = nic.nvram();

  reboot();
  auto &next = platform.add<NicController>();
  EXPECT_EQ(next.nvram(), afterFirstBoot);
  board::setSetup(platform, false);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  board::readyToBoot(platform);
  EXPECT_EQ(next.nvramOps().size(), kImageDwords);
  EXPECT_EQ(next.nvramWrites(), 0u);
  EXPECT_EQ(next.window0Writes(), 0u);
}

// Lock grant: the driver polls the grant register up to 20000 times and
// accepts exactly 0x00008000.
struct LockCase {
  const char *name;
  uint32_t grantAfter;  // NicController::kNever: never granted
  uint32_t extraBits;
  bool taken;
  uint32_t expectedReads;
};

class NicDisableLockTest : public NicDisableTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(NicDisableLockTest, GrantRegisterDecides) {
  const LockCase &c = GetParam();
  fillNvram(6, true);
  auto before = nic.nvram();
  if (c.grantAfter == NicController::kNever) nic.setLockNeverGranted();
  else nic.setLockGrantAfter(c.grantAfter);
  nic.setLockGrantExtraBits(c.extraBits);
  bootAndSignal();

  EXPECT_EQ(nic.grantReads(), c.expectedReads);
  if (c.taken) {
    EXPECT_EQ(writes().size(), 2u);
    EXPECT_EQ(nic.lockReleases(), 1u);
    return;
  }
  // Not granted: nothing else is touched, not even the indirect registers.
  EXPECT_TRUE(nic.nvramOps().empty());
  EXPECT_EQ(nic.nvram(), before);
  EXPECT_EQ(nic.window0Writes(), 0u);
  EXPECT_EQ(nic.lockReleases(), 0u);
  EXPECT_TRUE(board::kindsWithPrefixes(platform, {"nic.indirect.", "nic.cfg.write"}).empty());
}

INSTANTIATE_TEST_SUITE_P(NicDisable, NicDisableLockTest,
                         ::testing::Values(LockCase{"FirstRead", 1, 0, true, 1},
                                           LockCase{"LastAllowedRead", 20000, 0, true, 20000},
                                           LockCase{"OneReadTooLate", 20001, 0, false, 20000},
                                           LockCase{"NeverGranted", NicController::kNever, 0, false, 20000},
                                           LockCase{"GrantWithExtraBit", 1, 0x1, false, 20000},
                                           // A bit in each upper byte: a read that loses a byte lane sees a grant.
                                           LockCase{"GrantWithExtraBitInByte2", 1, 0x00010000, false, 20000},
                                           LockCase{"GrantWithExtraBitInByte3", 1, 0x80000000, false, 20000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NicDisableTest, CommandThatNeverCompletesIsAbandonedAfterThePollLimit) {
  fillNvram(7, true);
  uint32_t config = nic.nvramDword(kAsfConfig);
  uint32_t oldCrc = nic.nvramDword(kCrcDword);
  nic.setCommandLatencyAt(true, kCrcDword, NicController::kNever);  // the CRC write hangs
  bootAndSignal();

  std::vector<NicController::NvramOp> hung;
  for (const auto &op : nic.nvramOps())
    if (!op.completed) hung.push_back(op);
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_TRUE(hung[0].write);
  EXPECT_EQ(hung[0].address, kCrcDword);
  EXPECT_EQ(hung[0].busyReads, 100000u) << "the poll limit";
  // The routine went on: the read-back ran, the window bit was set and the
  // lock released; the hung write never reached the NVRAM.
  EXPECT_EQ(nic.nvramDword(kAsfConfig), config & ~kAsfEnable);
  EXPECT_EQ(nic.nvramDword(kCrcDword), oldCrc);
  EXPECT_EQ(nic.nvramOps().size(), kOpsWhenClearing);
  EXPECT_EQ(nic.window0Writes(), 1u);
  EXPECT_EQ(nic.lockReleases(), 1u);
}

// A command that never completes before the CRC is computed leaves the data
// register holding another dword (for a read of 0xC4: that of 0xC0). Nothing
// more is read, nothing is written, and the lock is released.
struct HungCommandCase {
  const char *name;
  size_t command;        // number of the hung command: 0-34 the image reads, 35 the write of 0xC4, 36 its read-back
  size_t writesStarted;  // the write of 0xC4 at most, never the CRC's
  bool configWritten;    // the write of 0xC4 completed before the hang
};

class NicDisableHungTest : public NicDisableTest, public ::testing::WithParamInterface<HungCommandCase> {};

TEST_P(NicDisableHungTest, NothingIsWrittenAfterAHungCommand) {
  // A hung command is polled 100,000 times, four port accesses a poll: on a
  // PE image each is a trapped access (seconds a case, on both kinds all the same).
  const HungCommandCase &c = GetParam();
  fillNvram(13, true);
  nic.setNvramDword(kAsfConfig - 4, nic.nvramDword(kAsfConfig - 4) | kAsfEnable);  // the neighbour looks enabled too
  const uint32_t config = nic.nvramDword(kAsfConfig);
  auto expected = nic.nvram();
  if (c.configWritten) {
    nic.setNvramDword(kAsfConfig, config & ~kAsfEnable);
    expected = nic.nvram();
    nic.setNvramDword(kAsfConfig, config);
  }
  nic.setCommandLatencyOf(c.command, NicController::kNever);
  bootAndSignal();

  ASSERT_EQ(nic.nvramOps().size(), c.command + 1) << "no command after the hung one";
  EXPECT_FALSE(nic.nvramOps().back().completed);
  EXPECT_EQ(nic.nvramOps().back().busyReads, 100000u);
  EXPECT_EQ(writes().size(), c.writesStarted);
  EXPECT_EQ(nic.nvram(), expected);
  EXPECT_EQ(nic.window0Writes(), 0u);
  EXPECT_EQ(nic.lockReleases(), 1u);
  EXPECT_FALSE(nic.lockGranted());
}

INSTANTIATE_TEST_SUITE_P(NicDisable, NicDisableHungTest,
                         ::testing::Values(HungCommandCase{"FirstImageRead", 0, 0, false},
                                           HungCommandCase{"ReadBeforeAsfConfig", 19, 0, false},
                                           HungCommandCase{"AsfConfigRead", 20, 0, false},
                                           HungCommandCase{"CrcDwordRead", 34, 0, false},
                                           HungCommandCase{"AsfConfigWrite", 35, 1, false},
                                           HungCommandCase{"AsfConfigReadBack", 36, 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The enables and the reload bit are set by read-modify-write: bits the
// controller's firmware keeps in those registers stay as they were, and a bit
// found set already stays set with nothing carried into the bit above (an OR,
// not an addition). Every byte of every value holds bits, so a read or write
// that loses a byte lane shows here.
struct ReadModifyWriteCase {
  const char *name;
  uint32_t misc, mode, nvramEnable, control;  // before
  uint32_t miscAfter, modeAfter, nvramEnableAfter, controlAfter;
};

void PrintTo(const ReadModifyWriteCase &c, std::ostream *os) { *os << c.name; }

class NicDisableReadModifyWrite : public NicDisableTest, public ::testing::WithParamInterface<ReadModifyWriteCase> {};

TEST_P(NicDisableReadModifyWrite, KeepsTheOtherBits) {
  const ReadModifyWriteCase &c = GetParam();
  fillNvram(14, true);
  nic.setConfig(nic::CFG_MISC_CONTROL, c.misc);
  nic.setIndirect(nic::REG_MODE_CONTROL, c.mode);
  nic.setIndirect(nic::REG_NVRAM_ACCESS_ENABLE, c.nvramEnable);
  nic.setWindow(nic::WIN_CONTROL, c.control);
  bootAndSignal();

  ASSERT_EQ(writes().size(), 2u);
  EXPECT_EQ(nic.config(nic::CFG_MISC_CONTROL), c.miscAfter);
  EXPECT_EQ(nic.indirect(nic::REG_MODE_CONTROL), c.modeAfter);
  EXPECT_EQ(nic.indirect(nic::REG_NVRAM_ACCESS_ENABLE), c.nvramEnableAfter);
  EXPECT_EQ(nic.window(nic::WIN_CONTROL), c.controlAfter);
}

INSTANTIATE_TEST_SUITE_P(
    NicDisable, NicDisableReadModifyWrite,
    ::testing::Values(ReadModifyWriteCase{"BitsClear", 0x12344201, 0x1A402301, 0xC3A51805, 0x5A3C0100, 0x12344281,
                                          0x1A602301, 0xC3A51807, 0x5A3C0101},
                      ReadModifyWriteCase{"BitsAlreadySet", 0x123442C1, 0x1A602301, 0xC3A51807, 0x5A3C0101, 0x123442C1,
                                          0x1A602301, 0xC3A51807, 0x5A3C0101}),
    [](const auto &info) { return std::string(info.param.name); });

// The CRC covers what the NVRAM holds after the write: a cell that keeps a
// bit set makes the read-back differ from the value written, and the CRC
// follows the read-back. The completion test looks at the low 24 bits of the
// command register only, whatever the controller shows above them.
TEST_F(NicDisableTest, CrcFollowsTheReadBackAndPollIgnoresTheTopByte) {
  fillNvram(15, true);
  nic.setNvramDword(kAsfConfig, 0x000000C0);
  nic.setNvramStuckBits(kAsfConfig, 0x00000001);
  nic.setCommandStatusBits(0xA5000000);
  bootAndSignal();

  ASSERT_EQ(nic.nvramOps().size(), kOpsWhenClearing);
  for (const auto &op : nic.nvramOps()) EXPECT_TRUE(op.completed);
  auto w = writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].value, 0x00000040u);
  EXPECT_EQ(nic.nvramDword(kAsfConfig), 0x00000041u) << "the stuck bit";
  EXPECT_EQ(w[1].value, byteSwap(zlibCrcOfGuardedBytes(nic)));
}

TEST_F(NicDisableTest, SlowCommandsAreWaitedFor) {
  fillNvram(8, true);
  nic.setCommandLatency(7);
  bootAndSignal();
  for (const auto &op : nic.nvramOps()) {
    EXPECT_TRUE(op.completed);
    EXPECT_EQ(op.busyReads, 7u);
  }
  auto w = writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].value, byteSwap(zlibCrcOfGuardedBytes(nic)));
}

TEST_F(NicDisableTest, EnablesAreSetBeforeEveryCommand) {
  // The controller drops its enables after each command and flags a command
  // started without them (violation nic.nvram-disabled, which fails the test):
  // a driver that set them only once would fail here.
  fillNvram(9, true);
  nic.setEnablesClearedAfterCommand(true);
  bootAndSignal();
  EXPECT_EQ(nic.nvramOps().size(), kOpsWhenClearing);
}

TEST_F(NicDisableTest, ConfigurationAddressesFollowTheSecondaryBus) {
  fillNvram(10, false);
  nic.setSecondaryBus(7);
  bootAndSignal();

  auto cfg = platform.trace().withPrefix("nic.cfg");
  ASSERT_GE(cfg.size(), 3u);
  EXPECT_EQ(cfg[0]->data()["bus"], 0);
  EXPECT_EQ(cfg[0]->data()["device"], 0x1C);
  EXPECT_EQ(cfg[0]->data()["function"], 6);
  EXPECT_EQ(cfg[0]->data()["register"], 0x18);
  for (size_t i = 1; i < cfg.size(); ++i) {
    SCOPED_TRACE(cfg[i]->text);
    EXPECT_EQ(cfg[i]->data()["bus"], 7);
    EXPECT_EQ(cfg[i]->data()["device"], 0);
    EXPECT_EQ(cfg[i]->data()["function"], 0);
  }
  EXPECT_EQ(nic.nvramOps().size(), kImageDwords);
}

TEST_F(NicDisableTest, UnusableWindowIsNeverTouched) {
  // A BAR of 0 (unprogrammed), an I/O BAR or all ones would put the lock
  // request into ordinary memory: the driver stops after the two reads.
  boot();
  for (uint32_t bar : {0x00000000u, 0xF7F00001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("BAR0 " + std::to_string(bar));
    fillNvram(11, true);
    nic.setBar0(bar);
    platform.trace().clear();
    board::readyToBoot(platform);
    EXPECT_TRUE(platform.trace().withPrefix("mmio").empty());
    EXPECT_EQ(platform.trace().withPrefix("nic.cfg").size(), 2u);
    EXPECT_FALSE(nic.lockRequested());
    EXPECT_TRUE(nic.nvramOps().empty());
  }
}

TEST_F(NicDisableTest, AsfEnabledInSetupLeavesTheControllerAlone) {
  fillNvram(12, true);
  board::addAsfBoard(platform, emu::AsfController::noBootOptions(), true);
  ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  board::readyToBoot(platform);
  EXPECT_TRUE(platform.trace().withPrefix("nic").empty());
}

}  // namespace
