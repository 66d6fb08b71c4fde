// {"register": {...}} expectations: a device register as the last boot left
// it, read through its model's back door. The forms are the platform's own
// (PCI configuration space) and those the models declare (ModelSpec::registers).
#pragma once

#include <vector>

#include "Scenario.h"
#include "models/Model.h"

namespace fwsim {

// Every form, the platform's first, then the models' in attach order.
std::vector<const ReadableRegister *> readableRegisters();

// Compiles the expectation `e` (an object whose only key is "register").
CompiledScenario::Expectation compileRegisterExpectation(const Node &e);

}  // namespace fwsim
