// Expectations on the state the last boot left: {"register": {...}}, a
// device register read through its model's back door (the forms are the
// platform's own, PCI configuration space, and those the models declare in
// ModelSpec::registers), and {"variable": {...}}.
#pragma once

#include <vector>

#include "Scenario.h"
#include "models/Model.h"

namespace fwsim {

// Every form, the platform's first, then the models' in attach order.
std::vector<const ReadableRegister *> readableRegisters();

// Compiles the expectation `e` (an object whose only key is "register").
CompiledScenario::Expectation compileRegisterExpectation(const Node &e);

// Compiles the expectation `e` (an object whose only key is "variable").
CompiledScenario::Expectation compileVariableExpectation(const Node &e);

}  // namespace fwsim
