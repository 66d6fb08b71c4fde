// Steps a scenario's "steps" list can hold. Each step file adds its steps to
// the registry (StepTable.cpp calls it); a step compiles its JSON argument into
// the action it runs during the boot and the text the trace shows for it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Scenario.h"

namespace fwsim {

// What a step compiler gives besides the action it returns.
struct StepInfo {
  std::string text;                 // shown in the trace as the step's "scenario.step" record
  std::vector<std::string> images;  // driver images the step loads
};

using StepCompiler = std::function<StepAction(const Node &argument, StepInfo &step)>;
using StepRegistry = std::map<std::string, StepCompiler>;

// Every step by name ("reboot" is the scenario compiler's own: it ends a boot).
const StepRegistry &stepTable();

// The step files.
void addBootSteps(StepRegistry &r);      // dispatch, signal, connect, note
void addVariableSteps(StepRegistry &r);  // setVariable
void addFaultSteps(StepRegistry &r);     // fault
void addDeviceSteps(StepRegistry &r);    // configure, and the models' own (ModelSpec::steps)
void addCallSteps(StepRegistry &r);      // call

}  // namespace fwsim
