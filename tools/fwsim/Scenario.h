// A scenario compiled from JSON: the machine, the steps and the expectations,
// every field checked before anything runs.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Json.h"
#include "emu/Platform.h"

namespace fwsim {

// What a step needs while a boot runs.
struct BootContext {
  emu::Platform &platform;
  std::ostream &err;
};

using PlatformAction = std::function<void(emu::Platform &)>;
using StepAction = std::function<void(BootContext &)>;

struct CompiledScenario {
  std::string name, description;
  bool strictBus = false;
  std::vector<std::string> machineSummary;  // the first boot's machine in a few words, for the header
  std::vector<PlatformAction> machine;      // applied at the start of every boot
  struct Step {
    std::string text;  // shown in the trace as a "scenario.step" record
    bool reboot = false;
    std::vector<PlatformAction> rebootMachine;  // replaces `machine` from the next boot on, if non-empty
    StepAction action;
    std::vector<std::string> images;  // driver images the step loads (checked before the first boot)
    std::string path;                 // JSON path of the step's argument
  };
  std::vector<Step> steps;
  struct Expectation {
    std::string text;                // what it checks, for the failure message
    bool expectsViolations = false;  // a record match on "violation..." records
    std::function<std::string(const std::vector<emu::TraceRecord> &, const emu::Platform &)> check;  // "" when met
    std::string path;                                                                                // "$.expect[3]"
    // When it fails: the records to show (indices into the run's records), or null.
    std::function<std::vector<size_t>(const std::vector<emu::TraceRecord> &)> show;
    // Kind patterns of the records it reads ("" = any kind; none: it reads no
    // records): detail records of other kinds need not be kept when the trace
    // does not show them.
    std::vector<std::string> kinds;
  };
  std::vector<Expectation> expectations;
  // What must hold after any single failure the fault sweep injects (a
  // persisted id delivered or still stored...). Each is also among
  // `expectations`, so that a run without a fault checks it too.
  std::vector<Expectation> survives;
};

// Throws ScenarioError (with the JSON path) on any malformed field.
CompiledScenario compileScenario(const nlohmann::json &scenario);

// Field readers shared by the platform section, the models and the steps.
EFI_GUID readGuid(const Node &n);
std::u16string readVariableName(const Node &n);

}  // namespace fwsim
