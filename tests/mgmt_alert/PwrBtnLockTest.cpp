// Power-button lock: taken at driver start when the boot options ask for it,
// released at the first ReadyToBoot signal; "PWRBTNLock" records the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "MgmtAlertFixture.h"
#include "PlatformTest.h"
#include "efi/guid/PwrBtnLockVariable.h"
#include "models/AcpiPm1.h"
#include "models/PwrBtnControl.h"

namespace {

using emu::AcpiPm1;

// The helper passes this as the third argument of returnBootOptions when a test wants the lock,
// and 0 otherwise.
constexpr uint8_t kLockPowerButton = 0x02;  // boot options byte 9, bit 1
// PM1_EN bits that are not PWRBTN_EN: the release must keep them as they are.
constexpr uint16_t kOtherEnables = AcpiPm1::TMR_EN | AcpiPm1::GBL_EN | AcpiPm1::SLPBTN_EN | AcpiPm1::RTC_EN;

// The devices are fixture members, so both exist before a test body dispatches the driver. A test
// can still withdraw the control protocol first and see how the driver starts without it.
class PwrBtnLockTest : public PlatformTest {
 protected:
  // PM1_EN starts with PWRBTN_EN clear and the other enables set, so one comparison shows both
  // that the release added its bit and that it disturbed nothing else.
  AcpiPm1 &pm1 = platform.add<AcpiPm1>(0, kOtherEnables);
  emu::PwrBtnControl &pwrbtn = platform.add<emu::PwrBtnControl>();

  // readyHob: the ASF controller is ready at driver start, so the boot options
  // (and the lock request) are known when the lock step runs.
  board::AsfBoard boot(bool lockRequested, bool readyHob = true) {
    auto b =
        board::addAsfBoard(platform, board::returnBootOptions(0, 0, lockRequested ? kLockPowerButton : 0), readyHob);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
    return b;
  }

  // Gives nullopt when the variable does not exist, which is different from a stored 0 (unlocked).
  // An empty variable fails the size check and also gives nullopt, so element 0 is never read from
  // an empty vector.
  std::optional<uint8_t> lockVariable() {
    uint32_t attributes = 0;
    auto v = board::variable(platform, u"PWRBTNLock", gPwrBtnLockVariableGuid, &attributes);
    if (!v) return std::nullopt;
    EXPECT_EQ(v->size(), 1u);
    EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    return v->empty() ? std::nullopt : std::optional<uint8_t>((*v)[0]);
  }

  size_t pm1Writes() { return platform.trace().ofKind("pm1.write").size(); }
};

TEST_F(PwrBtnLockTest, RequestedLockIsTakenAtStartAndReleasedAtReadyToBoot) {
  boot(true);
  // Each entry is the value of one control call: 1 enables the button, 0 disables it. The driver
  // enables first and then takes the lock, giving {1, 0}; the release appends another 1.
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(lockVariable(), 1);
  EXPECT_EQ(pm1.pm1En(), kOtherEnables);

  board::readyToBoot(platform);
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(pm1.pm1En(), kOtherEnables | AcpiPm1::PWRBTN_EN) << "only PWRBTN_EN is added";
  EXPECT_EQ(pm1Writes(), 1u);
  EXPECT_EQ(lockVariable(), 0);
}

// Without the event that clears "PWRBTNLock" (its creation fails: the next
// CreateEvent after the button is locked) the lock is still taken and
// released at ReadyToBoot, and the variable keeps its 1.
TEST_F(PwrBtnLockTest, WithoutTheClearEventTheReleaseLeavesTheVariableSet) {
  platform.trace().addListener([this](const emu::TraceRecord &r) {
    if (r.kind == "pwrbtn.set-enable" && r.data()["enable"] == 0)
      platform.faults().failEventCreation(emu::FaultPlan::once(EFI_OUT_OF_RESOURCES));
  });
  boot(true);
  auto created = platform.trace().ofKind("event.create");
  auto failed = std::find_if(created.begin(), created.end(),
                             [](auto *r) { return r->data()["status"] == "EFI_OUT_OF_RESOURCES"; });
  ASSERT_NE(failed, created.end());
  EXPECT_EQ((*failed)->data()["tpl"], TPL_CALLBACK) << "the clear event's creation";
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(lockVariable(), 1);

  board::readyToBoot(platform);
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(pm1.pm1En(), kOtherEnables | AcpiPm1::PWRBTN_EN);
  EXPECT_EQ(lockVariable(), 1);
  board::readyToBoot(platform);
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1, 0, 1})) << "released once";
}

TEST_F(PwrBtnLockTest, OnlyTheFirstOfSeveralReadyToBootSignalsReleases) {
  boot(true);
  for (int i = 0; i < 3; ++i) board::readyToBoot(platform);
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(pm1Writes(), 1u);
  EXPECT_EQ(pm1.pm1En(), kOtherEnables | AcpiPm1::PWRBTN_EN);
  EXPECT_EQ(lockVariable(), 0);
}

TEST_F(PwrBtnLockTest, NoRequestEnablesTheButtonOnceAndLeavesPm1Alone) {
  boot(false);
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1}));
  EXPECT_EQ(lockVariable(), 0);
  for (int i = 0; i < 2; ++i) board::readyToBoot(platform);
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1}));
  // The prefix matches any traced PM1 access, not just pm1.write, so this is stricter than a write
  // count of 0.
  EXPECT_TRUE(board::kindsWithPrefixes(platform, {"pm1."}).empty());
  EXPECT_EQ(pm1.pm1En(), kOtherEnables);
}

TEST_F(PwrBtnLockTest, RequestArrivingAfterStartDoesNotLockThisBoot) {
  // Without the ready HOB the options are still unread when the lock step runs, so only the plain
  // enable call is made.
  auto b = boot(true, /*readyHob=*/false);
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1}));
  EXPECT_EQ(b.asf.hostNotify(), 1u);  // the ready sequence reads the request now
  board::readyToBoot(platform);
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1}));
  EXPECT_EQ(lockVariable(), 0);
  EXPECT_TRUE(board::kindsWithPrefixes(platform, {"pm1."}).empty());
}

TEST_F(PwrBtnLockTest, NoControlProtocolAtStartMeansNoLockAndNoVariable) {
  pwrbtn.uninstall();
  boot(true);
  EXPECT_TRUE(pwrbtn.calls().empty());
  EXPECT_EQ(lockVariable(), std::nullopt);
  board::readyToBoot(platform);
  EXPECT_TRUE(pwrbtn.calls().empty());
  EXPECT_TRUE(board::kindsWithPrefixes(platform, {"pm1."}).empty());
}

TEST_F(PwrBtnLockTest, ControlProtocolGoneAtReadyToBootKeepsTheLockForTheNextSignal) {
  boot(true);
  pwrbtn.uninstall();
  board::readyToBoot(platform);
  // The variable stays 1 and PM1 stays untouched: a signal that cannot reach the control protocol
  // does not use up the one release.
  EXPECT_EQ(lockVariable(), 1);
  EXPECT_EQ(pm1.pm1En(), kOtherEnables);
  EXPECT_TRUE(board::kindsWithPrefixes(platform, {"pm1."}).empty());

  pwrbtn.install();
  board::readyToBoot(platform);
  // The call list survives the uninstall, so the final 1 is the release made by the second signal.
  EXPECT_EQ(pwrbtn.calls(), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(pm1.pm1En(), kOtherEnables | AcpiPm1::PWRBTN_EN);
  EXPECT_EQ(lockVariable(), 0);
}

}  // namespace
