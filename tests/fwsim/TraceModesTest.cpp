// What the runner keeps of the trace depends on what will read it: detail
// records are built only when they are shown or an expectation may match them,
// and a run that reads no record keeps none. Whatever is kept, the records
// shown and the outcome are the same.
#include <gtest/gtest.h>

#include <sstream>

#include "Json.h"
#include "ScenarioRuns.h"
#include "emu/Platform.h"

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

// A run that shows, checks and reports nothing (a fuzz run) keeps no record at
// all, and still fails on a violation with the same message as a run that
// shows every record.
TEST(FwsimQuiet, ARunThatReadsNoRecordKeepsNoneAndStillFailsOnViolations) {
  auto scenario = fwsim::compileScenario(
      fwsim::parseBounded(R"({"steps": [{"dispatch": "MgmtAlert"}, {"signal": "ReadyToBoot"}]})"));
  std::string messages[2];
  for (bool quiet : {true, false}) {
    std::ostringstream out, err;
    size_t kept = 0;
    fwsim::RunOptions o;
    o.quiet = quiet;
    o.out = &out;
    o.err = &err;
    // A listener sees every record the trace keeps.
    o.atBootStart = [&](emu::Platform &p) {
      p.trace().addListener([&](const emu::TraceRecord &) { ++kept; });
      p.violation("test.planted", "made by the test before the boot");
    };
    EXPECT_EQ(fwsim::runScenario(scenario, o), 1) << err.str();
    if (quiet) EXPECT_EQ(kept, 0u);
    else EXPECT_GT(kept, 10u) << "MgmtAlert's start and ReadyToBoot";
    messages[quiet] = err.str();
  }
  EXPECT_NE(messages[1].find("violation: test.planted"), std::string::npos) << messages[1];
  EXPECT_EQ(messages[0], messages[1]);
}

}  // namespace
