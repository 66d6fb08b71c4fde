// What the runner keeps of the trace depends on what will read it: detail
// records are built only when they are shown or an expectation may match them.
// Whatever is kept, the records shown and the outcome are the same.
#include <gtest/gtest.h>

#include "Json.h"
#include "ScenarioRuns.h"

namespace {

using fwsim_test::runStable;
using fwsim_test::ScenarioSource;

class EveryScenario : public ::testing::TestWithParam<ScenarioSource> {};

// Without --detail the output is the output with details, less the detail
// records: same records, same sequence numbers, same outcome.
TEST_P(EveryScenario, DetailRecordsChangeNothingElse) {
  auto withDetail = runStable(GetParam().json, true);
  auto without = runStable(GetParam().json, false);
  std::vector<std::string> filtered;
  size_t details = 0;
  for (auto &line : withDetail.lines()) {
    if (nlohmann::json::parse(line).contains("depth")) ++details;
    else filtered.push_back(line);
  }
  EXPECT_EQ(without.lines(), filtered);
  EXPECT_EQ(without.status, withDetail.status);
  EXPECT_EQ(without.err, withDetail.err);
  if (GetParam().identifier() == "builtin_default")
    EXPECT_GT(details, 0u) << "the default boot has bus cycles inside root-bridge accesses";
}

INSTANTIATE_TEST_SUITE_P(Fwsim, EveryScenario, ::testing::ValuesIn(fwsim_test::everyScenario(FWSIM_SCENARIO_DIR)),
                         [](const auto &info) { return info.param.identifier(); });

// An expectation about detail records sees them even when they are not shown.
TEST(FwsimDetail, ExpectationsSeeDetailRecordsThatAreNotShown) {
  auto scenario = [](const std::string &expect) {
    return fwsim::parseBounded(R"({"steps": [{"dispatch": "CardBridge"}, {"connect": "all"}], "expect": [)" + expect +
                               "]}");
  };
  struct Case {
    const char *expect;
    int rc;
  };
  for (auto c :
       {Case{R"j({"kind": "pci.read", "min": 1})j", 0}, Case{R"j({"kind": "pci.*", "absent": true})j", 1},
        Case{R"j({"text": "(device-hide)", "min": 1})j", 0}, Case{R"j({"kind": "pci.write", "count": 0})j", 1}}) {
    auto quiet = runStable(scenario(c.expect), false);
    EXPECT_EQ(quiet.status, c.rc) << c.expect << "\n" << quiet.err;
    for (auto &line : quiet.lines()) EXPECT_EQ(line.find("\"depth\""), std::string::npos) << line;
  }
}

}  // namespace
