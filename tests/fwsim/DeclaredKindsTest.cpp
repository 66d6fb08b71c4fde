// Every record the platform writes is of a declared kind (TraceKinds.h: the
// core's list and each model's ModelSpec::kinds), with only declared data
// fields: every example scenario and built-in boot runs with its detail
// records, on the image kind the test is run for (both are), and a record
// whose kind or field no table lists fails the run with its name. Expectations
// and --only are checked against the same tables, so an undeclared kind could
// be neither asked for nor shown.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ScenarioRuns.h"
#include "TraceKinds.h"
#include "models/Model.h"

namespace {

using fwsim_test::ScenarioSource;

class DeclaredKinds : public testing::TestWithParam<ScenarioSource> {};

TEST_P(DeclaredKinds, EveryRecordKindAndFieldIsDeclared) {
  auto run = fwsim_test::runStable(GetParam().json, true);
  std::map<std::string, std::set<std::string>> undeclared;  // kind -> its undeclared fields ("" the kind itself)
  size_t records = 0;
  for (const auto &line : run.lines()) {
    auto r = nlohmann::json::parse(line);
    ++records;
    auto kind = r.at("kind").get<std::string>();
    const fwsim::TraceKind *k = fwsim::findKind(kind);
    if (!k) {
      undeclared[kind].insert("");
      continue;
    }
    if (!r.contains("data") || !r["data"].is_object()) continue;
    for (auto it = r["data"].begin(); it != r["data"].end(); ++it)
      if (!k->fields.count(it.key())) undeclared[kind].insert(it.key());
  }
  ASSERT_GT(records, 0u) << run.err;
  std::string list;
  for (auto &[kind, fields] : undeclared) {
    list += "\n  " + kind;
    for (auto &f : fields) list += f.empty() ? " (the kind is not declared)" : " field \"" + f + "\"";
  }
  EXPECT_TRUE(undeclared.empty()) << "records the tables do not declare (core: tools/fwsim/TraceKinds.cpp; a "
                                     "model's: its ModelSpec in tools/fwsim/models/):"
                                  << list;
}

INSTANTIATE_TEST_SUITE_P(EveryScenario, DeclaredKinds, testing::ValuesIn(fwsim_test::everyScenario(FWSIM_SCENARIO_DIR)),
                         [](const auto &info) { return info.param.identifier(); });

// Each kind is declared once: by the core or by one model.
TEST(DeclaredKindTables, NoKindIsDeclaredTwice) {
  std::map<std::string, std::vector<std::string>> owners;
  for (auto &k : fwsim::coreTraceKinds()) owners[k.kind].push_back("the core");
  for (auto &m : fwsim::modelTable())
    for (auto &k : m.kinds) owners[k.kind].push_back(m.key);
  for (auto &[kind, by] : owners) {
    std::string list;
    for (auto &o : by) list += (list.empty() ? "" : ", ") + o;
    EXPECT_EQ(by.size(), 1u) << kind << " is declared by " << list;
  }
}

// Every declared kind says what it means.
TEST(DeclaredKindTables, EveryKindHasAMeaning) {
  for (auto &k : fwsim::traceKinds()) EXPECT_FALSE(k.meaning.empty()) << k.kind;
}

}  // namespace
