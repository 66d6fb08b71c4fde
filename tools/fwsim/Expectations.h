// The "expect" list of a scenario: what must (or must not) appear in the trace
// of the whole run, in which order, and the variables left at the end.
#pragma once

#include "Scenario.h"

namespace fwsim {

void compileExpectations(const Node &list, CompiledScenario &s);

// An expectation's kind pattern against a record kind: exact, or a prefix
// ending in "*".
bool kindMatches(std::string_view pattern, std::string_view kind);

}  // namespace fwsim
