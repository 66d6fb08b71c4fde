// What the runner tests share: every scenario a test can boot (the example
// files and the built-in boots, in a fixed order), and one run of a scenario
// as `fwsim run S --trace jsonl --addresses stable [--detail]` prints it, so
// that traces compare between runs and between the two image kinds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Builtin.h"
#include "Json.h"
#include "Runner.h"

namespace fwsim_test {

struct ScenarioSource {
  std::string name;  // the file's stem, or the built-in boot's name
  bool builtin = false;
  nlohmann::json json;

  // A name gtest accepts as a parameter name: "builtin_default", "asf_disabled_nic".
  std::string identifier() const {
    std::string n = (builtin ? "builtin_" : "") + name;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
  }
};

// gtest names a parameter by this instead of dumping its bytes.
inline void PrintTo(const ScenarioSource &s, std::ostream *os) { *os << s.identifier(); }

// The built-in boots first, then the example files in name order.
inline std::vector<ScenarioSource> everyScenario(const std::string &scenarioDir) {
  std::vector<ScenarioSource> out;
  for (const auto &b : fwsim::builtinScenarios()) out.push_back({b.name, true, fwsim::parseBounded(b.json)});
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(scenarioDir))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto &f : files) out.push_back({f.stem().string(), false, fwsim::readBoundedFile(f.string())});
  return out;
}

struct StableRun {
  int status = -1;
  std::string out;  // JSON Lines, one record per line
  std::string err;

  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) all.push_back(line);
    return all;
  }
};

// A run printed as JSON Lines, with the further options `set` chooses (a
// capture file, an --nvram file, stable addresses, detail).
inline StableRun runJsonl(const nlohmann::json &scenario, const std::function<void(fwsim::RunOptions &)> &set) {
  std::ostringstream out, err;
  fwsim::RunOptions o;
  o.format = fwsim::TraceFormat::Jsonl;
  o.out = &out;
  o.err = &err;
  set(o);
  StableRun r;
  r.status = fwsim::runScenario(fwsim::compileScenario(scenario), o);
  r.out = out.str();
  r.err = err.str();
  return r;
}

inline StableRun runStable(const nlohmann::json &scenario, bool detail) {
  return runJsonl(scenario, [detail](fwsim::RunOptions &o) {
    o.detail = detail;
    o.stableAddresses = true;
  });
}

}  // namespace fwsim_test
