/*
 * Checks the emulated pool before reading the violations, so whatever that check reports counts
 * too. Violations a test has taken by kind no longer fail it at teardown or reboot.
 */
#include "PlatformTest.h"

void PlatformTest::failOnViolations() {
  platform.checkPool();
  for (const auto &v : platform.violations()) {
    ADD_FAILURE() << "unexpected violation " << v.kind << " by " << v.image << ": " << v.message;
  }
}

void PlatformTest::TearDown() { failOnViolations(); }

std::vector<emu::Violation> PlatformTest::expectViolation(const std::string &kind) {
  platform.checkPool();
  auto found = platform.takeViolations(kind);
  EXPECT_FALSE(found.empty()) << "expected a violation of kind " << kind;
  return found;
}

void PlatformTest::reboot(emu::PlatformOptions next) {
  failOnViolations();
  // Store, boot number and image directory are read before reset() destroys the old platform.
  next.nv = platform.nvSnapshot();
  next.boot = platform.boot() + 1;
  if (next.imageDir.empty()) next.imageDir = platform.options().imageDir;
  holder_.reset();
  holder_.emplace(std::move(next));
}
