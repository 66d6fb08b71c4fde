// What the ASF controller model's network tests share: the default boot, a
// run's records of one kind, and byte strings from a record's hex.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "Builtin.h"
#include "Json.h"
#include "ScenarioRuns.h"

namespace fwsim_test {

inline nlohmann::json defaultBoot() {
  for (const auto &b : fwsim::builtinScenarios())
    if (b.name == "default") return fwsim::parseBounded(b.json);
  return {};
}

inline std::vector<nlohmann::json> records(const StableRun &r, const std::string &kind) {
  std::vector<nlohmann::json> out;
  for (auto &line : r.lines())
    if (auto j = nlohmann::json::parse(line); j["kind"] == kind) out.push_back(j);
  return out;
}

// "0a1b" or "0A 1B" (anything but hex digits is skipped).
inline std::vector<uint8_t> unhex(std::string h) {
  std::erase_if(h, [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    v.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return v;
}

}  // namespace fwsim_test
