// Two runs of every example scenario and built-in boot give identical stable
// traces (text and JSON Lines, detail records included), so that a trace can
// be kept as a golden file or diffed after a change, and a boot's trace does
// not depend on the boots the process ran before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Builtin.h"
#include "Json.h"
#include "Runner.h"

namespace {

namespace fs = std::filesystem;

struct Source {
  std::string name;
  nlohmann::json scenario;
};

std::vector<Source> everyScenario() {
  std::vector<Source> all;
  for (auto &e : std::filesystem::directory_iterator(FWSIM_SCENARIO_DIR))
    if (e.path().extension() == ".json")
      all.push_back({e.path().filename().string(), fwsim::readBoundedFile(e.path().string())});
  for (auto &b : fwsim::builtinScenarios()) all.push_back({"built-in " + b.name, fwsim::parseBounded(b.json)});
  return all;
}

std::string stableRun(const fwsim::CompiledScenario &s, fwsim::TraceFormat format) {
  std::ostringstream out, err;
  fwsim::RunOptions o;
  o.format = format;
  o.detail = true;
  o.stableAddresses = true;
  o.out = &out;
  o.err = &err;
  fwsim::runScenario(s, o);
  return out.str() + err.str();
}

TEST(StableTraceRuns, TwoRunsOfEveryScenarioAreIdentical) {
  auto all = everyScenario();
  ASSERT_GE(all.size(), 3u);
  for (auto &src : all) {
    auto compiled = fwsim::compileScenario(src.scenario);
    for (auto format : {fwsim::TraceFormat::Text, fwsim::TraceFormat::Jsonl}) {
      auto first = stableRun(compiled, format), second = stableRun(compiled, format);
      if (first != second) {
        // Keep both for a diff: the assertion text alone is thousands of lines.
        auto base = fs::temp_directory_path() / ("fwsim-unstable-" + std::to_string(static_cast<int>(format)));
        std::ofstream(base.string() + ".1") << first;
        std::ofstream(base.string() + ".2") << second;
        ADD_FAILURE() << src.name << ": two runs differ; diff " << base.string() << ".1 " << base.string() << ".2";
      }
      EXPECT_GT(first.size(), 1000u) << src.name;
    }
  }
}

// One process boots platform after platform (the scenario suite, a fuzzer:
// one boot per input), and what outlives a boot (the pool arena and the
// legacy region, the loaded images, buffers handed from one model to the
// next) is put back as a fresh boot finds it. Every scenario is run in order,
// then again in the reverse order after the first once more, so that each
// one follows another than the first time (the last one never follows
// itself): any state a boot left for the next shows as a difference.
TEST(StableTraceRuns, ABootIsTheSameWhicheverBootsCameBefore) {
  auto all = everyScenario();
  ASSERT_GE(all.size(), 3u);
  std::vector<fwsim::CompiledScenario> compiled;
  for (auto &src : all) compiled.push_back(fwsim::compileScenario(src.scenario));
  std::vector<std::string> first;
  for (auto &s : compiled) first.push_back(stableRun(s, fwsim::TraceFormat::Jsonl));
  stableRun(compiled.front(), fwsim::TraceFormat::Jsonl);
  for (size_t i = compiled.size(); i-- > 0;) {
    std::string again = stableRun(compiled[i], fwsim::TraceFormat::Jsonl);
    if (again == first[i]) continue;
    auto base = fs::temp_directory_path() / ("fwsim-order-dependent-" + all[i].name);
    std::ofstream(base.string() + ".1") << first[i];
    std::ofstream(base.string() + ".2") << again;
    ADD_FAILURE() << all[i].name << ": differs when other boots ran before it; diff " << base.string() << ".1 "
                  << base.string() << ".2";
  }
}

}  // namespace
