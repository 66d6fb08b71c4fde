// What the runner keeps of the trace depends on what will read it: detail
// records are built only when they are shown or an expectation may match them.
// Whatever is kept, the records shown and the outcome are the same.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>

#include "Builtin.h"
#include "Json.h"
#include "Runner.h"

namespace {

struct Outcome {
  int rc = 0;
  std::vector<std::string> lines;  // JSON Lines output, addresses named
  std::string errors;
};

Outcome run(const nlohmann::json &scenario, bool detail) {
  auto compiled = fwsim::compileScenario(scenario);
  std::ostringstream out, err;
  fwsim::RunOptions o;
  o.format = fwsim::TraceFormat::Jsonl;
  o.detail = detail;
  o.stableAddresses = true;
  o.out = &out;
  o.err = &err;
  Outcome r;
  r.rc = fwsim::runScenario(compiled, o);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
  r.errors = err.str();
  return r;
}

struct Scenario {
  std::string name;
  nlohmann::json json;
};

std::vector<Scenario> everyScenario() {
  std::vector<Scenario> out;
  for (auto &b : fwsim::builtinScenarios()) out.push_back({"builtin_" + b.name, fwsim::parseBounded(b.json)});
  for (auto &f : std::filesystem::directory_iterator(FWSIM_SCENARIO_DIR)) {
    if (f.path().extension() != ".json") continue;
    out.push_back({f.path().stem().string(), fwsim::readBoundedFile(f.path().string())});
  }
  return out;
}

class EveryScenario : public ::testing::TestWithParam<Scenario> {};

// Without --detail the output is the output with details, less the detail
// records: same records, same sequence numbers, same outcome.
TEST_P(EveryScenario, DetailRecordsChangeNothingElse) {
  auto withDetail = run(GetParam().json, true);
  auto without = run(GetParam().json, false);
  std::vector<std::string> filtered;
  size_t details = 0;
  for (auto &line : withDetail.lines) {
    if (nlohmann::json::parse(line).contains("depth")) ++details;
    else filtered.push_back(line);
  }
  EXPECT_EQ(without.lines, filtered);
  EXPECT_EQ(without.rc, withDetail.rc);
  EXPECT_EQ(without.errors, withDetail.errors);
  if (GetParam().name == "builtin_default")
    EXPECT_GT(details, 0u) << "the default boot has bus cycles inside root-bridge accesses";
}

INSTANTIATE_TEST_SUITE_P(Fwsim, EveryScenario, ::testing::ValuesIn(everyScenario()), [](const auto &info) {
  std::string name = info.param.name;  // a test name: letters, digits and '_'
  for (auto &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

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
    auto quiet = run(scenario(c.expect), false);
    EXPECT_EQ(quiet.rc, c.rc) << c.expect << "\n" << quiet.errors;
    for (auto &line : quiet.lines) EXPECT_EQ(line.find("\"depth\""), std::string::npos) << line;
  }
}

}  // namespace
