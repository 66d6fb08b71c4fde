// The shared test fixture: a fresh emulated platform per test, and a TearDown
// that fails the test on any violation it did not expect.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "emu/Faults.h"
#include "emu/Hobs.h"
#include "emu/Platform.h"
#include "emu/Variables.h"

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : PlatformTest(emu::PlatformOptions{}) {}
  // Derived fixtures that need other options (strictBus, a stored NvStore...).
  explicit PlatformTest(emu::PlatformOptions options) : platform(holder_.emplace(std::move(options))) {}

  void TearDown() override;

  // Checks the pool, then removes and returns the violations of `kind`; the test
  // fails if there is none.
  std::vector<emu::Violation> expectViolation(const std::string &kind);

  // Ends this boot (its unexpected violations fail the test) and starts the next
  // one on the same `platform` object with this boot's non-volatile store.
  // Pointers obtained from the previous boot (tables, models) are stale after it.
  void reboot(emu::PlatformOptions next = {});

 private:
  void failOnViolations();
  std::optional<emu::Platform> holder_;  // constructed in place so `platform` stays valid across reboots

 protected:
  emu::Platform &platform;
};
