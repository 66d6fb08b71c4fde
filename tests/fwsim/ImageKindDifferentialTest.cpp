// Both builds of the drivers behave the same: every example scenario and every
// built-in boot runs on the host build's shared objects and on the .efi files,
// and the two stable traces agree record by record (TraceComparison.h).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ScenarioRuns.h"
#include "TraceComparison.h"

namespace {

struct BootRun {
  int status = -1;
  std::vector<nlohmann::json> records;
};

BootRun runOn(const nlohmann::json &scenario, const char *kind) {
  setenv("FWSIM_IMAGE_KIND", kind, 1);
  auto run = fwsim_test::runStable(scenario, true);
  unsetenv("FWSIM_IMAGE_KIND");
  BootRun r;
  r.status = run.status;
  r.records = fwsim_test::traceRecords(run.out);
  return r;
}

class BothBuilds : public ::testing::TestWithParam<fwsim_test::ScenarioSource> {};

TEST_P(BothBuilds, LeaveTheSameTrace) {
  BootRun so = runOn(GetParam().json, "so");
  BootRun efi = runOn(GetParam().json, "efi");
  EXPECT_EQ(efi.status, so.status);
  ASSERT_FALSE(so.records.empty());
  for (const auto &d : fwsim_test::traceDifferences(so.records, efi.records)) ADD_FAILURE() << d;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BothBuilds, ::testing::ValuesIn(fwsim_test::everyScenario(FW_SCENARIO_DIR)),
                         [](const auto &info) { return info.param.identifier(); });

}  // namespace
