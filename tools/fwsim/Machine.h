// The "platform" section of a scenario: Setup, variables, HOBs and the models.
#pragma once

#include "Scenario.h"

namespace fwsim {

// Compiles a "platform" object into the actions that build the machine at the
// start of a boot; sets `s.strictBus`.
void compileMachine(const Node &platform, CompiledScenario &s, std::vector<PlatformAction> &machine);

// Checks the models make at the end of a boot.
void endOfBootChecks(emu::Platform &platform);

}  // namespace fwsim
