// The trace of every example scenario and built-in boot on the shipped .efi
// images, detail records included, kept in tests/fwsim/traces/. A change that
// means to leave behaviour alone (the trace's own cost, a refactoring, a new
// tool) must leave every record exactly as it was. The .efi images are the
// same bytes in every host build, so their traces are too (the .so images are
// compiled differently per build and are compared run against run instead).
//
// A change that means to change the trace rewrites the files, and the diff
// shows what changed:
//   FWSIM_UPDATE_TRACES=1 ctest --preset host -R GoldenTraces
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ScenarioRuns.h"

namespace {

namespace fs = std::filesystem;

// What `fwsim run SCENARIO --trace jsonl --detail --addresses stable` prints,
// then its exit status.
std::string traceOf(const nlohmann::json &scenario) {
  auto r = fwsim_test::runStable(scenario, true);
  return r.out + r.err + "exit " + std::to_string(r.status) + "\n";
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(GoldenTraces, EveryScenarioTracesAsStored) {
  const char *kind = std::getenv("FWSIM_IMAGE_KIND");
  if (kind == nullptr || std::string(kind) != "efi") GTEST_SKIP() << "stored traces are of the .efi images";
  const bool update = std::getenv("FWSIM_UPDATE_TRACES") != nullptr;
  const fs::path dir = FWSIM_TRACE_DIR;
  auto all = fwsim_test::everyScenario(FWSIM_SCENARIO_DIR);
  ASSERT_GE(all.size(), 3u);
  std::set<std::string> expectedFiles;
  for (auto &src : all) {
    // The stored trace's name: "builtin-default.jsonl", "asf-disabled-nic.jsonl".
    const std::string file = (src.builtin ? "builtin-" : "") + src.name + ".jsonl";
    SCOPED_TRACE(file);
    expectedFiles.insert(file);
    std::string now = traceOf(src.json);
    if (update) {
      std::ofstream(dir / file, std::ios::binary) << now;
      continue;
    }
    std::ifstream in(dir / file, std::ios::binary);
    ASSERT_TRUE(in) << "no stored trace " << (dir / file).string() << " (FWSIM_UPDATE_TRACES=1 writes it)";
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (now == stored) continue;
    // Name the first record that differs; keep the whole trace for a diff.
    auto a = lines(stored), b = lines(now);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    fs::path kept = fs::temp_directory_path() / ("fwsim-trace-" + file);
    std::ofstream(kept, std::ios::binary) << now;
    ADD_FAILURE() << "the trace differs from the stored one at line " << i + 1
                  << "\n  stored: " << (i < a.size() ? a[i] : "(end)")
                  << "\n  now:    " << (i < b.size() ? b[i] : "(end)") << "\n  diff " << (dir / file).string() << " "
                  << kept.string() << "\n  (if the change is intended: FWSIM_UPDATE_TRACES=1 ctest -R GoldenTraces)";
  }
  // A stored trace with no scenario left is a scenario removed without its trace.
  for (auto &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jsonl")
      EXPECT_TRUE(expectedFiles.count(e.path().filename().string()))
          << e.path().string() << " belongs to no scenario or built-in boot";
}

}  // namespace
