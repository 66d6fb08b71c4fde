// The "expect" list of a scenario: what must (or must not) appear in the trace
// of the whole run, in which order, and the variables left at the end.
#pragma once

#include "Scenario.h"

namespace fwsim {

void compileExpectations(const Node &list, CompiledScenario &s);

}  // namespace fwsim
