// Scenarios compiled into the runner (tools/fwsim/builtin/*.json).
#pragma once

#include <string>
#include <vector>

namespace fwsim {

struct BuiltinScenario {
  std::string name;
  std::string json;
};

const std::vector<BuiltinScenario> &builtinScenarios();

}  // namespace fwsim
