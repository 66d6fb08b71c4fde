// Runs a scenario on the emulated platform: builds the machine its "platform"
// section describes, carries out its steps boot by boot, streams the trace and
// checks its expectations.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Json.h"
#include "emu/NvStore.h"
#include "emu/Platform.h"

namespace fwsim {

enum class TraceFormat { Text, Jsonl };

struct RunOptions {
  TraceFormat format = TraceFormat::Text;
  bool colour = false;
  bool quiet = false;              // print nothing but failures
  bool detail = false;             // also print detail records (depth > 0)
  std::vector<std::string> only;   // kind prefixes to print (empty: all)
  std::string nvramFile;           // load before the first boot, save after the last
  std::string imageDir;            // where host images are (empty: the platform's default)
  std::ostream *out = nullptr;     // trace output (default std::cout)
  std::ostream *err = nullptr;     // failures (default std::cerr)
};

// What a boot needs while it runs.
struct BootContext {
  emu::Platform &platform;
  std::ostream &err;
};

using PlatformAction = std::function<void(emu::Platform &)>;
using StepAction = std::function<void(BootContext &)>;

// A scenario compiled from JSON: every field checked before anything runs.
struct CompiledScenario {
  std::string name, description;
  bool strictBus = false;
  std::vector<PlatformAction> machine;  // applied at the start of every boot
  struct Step {
    std::string text;   // shown in the trace as a "scenario.step" record
    bool reboot = false;
    std::vector<PlatformAction> rebootMachine;  // replaces `machine` from the next boot on, if non-empty
    StepAction action;
  };
  std::vector<Step> steps;
  struct Expectation {
    std::string text;  // what it checks, for the failure message
    bool expectsViolations = false;  // a record match on "violation..." records
    std::function<std::string(const std::vector<emu::TraceRecord> &, const emu::Platform &)> check;  // "" when met
  };
  std::vector<Expectation> expectations;
};

// Throws ScenarioError (with the JSON path) on any malformed field.
CompiledScenario compileScenario(const nlohmann::json &scenario);

// Returns 0 when every expectation holds, 1 when one failed. Throws
// ScenarioError for errors found while running (e.g. an unknown image).
int runScenario(const CompiledScenario &scenario, const RunOptions &options);

// Registries the scenario compiler consults; each model area adds its own
// entries (see Models.cpp).
using MachineCompiler = std::function<void(const Node &, std::vector<PlatformAction> &)>;
using StepCompiler = std::function<StepAction(const Node &, std::string &text)>;
// Keys of "platform.models" in the order the models are attached.
std::vector<std::pair<std::string, MachineCompiler>> &machineCompilers();
std::map<std::string, StepCompiler> &stepCompilers();        // step action names
// Models present on the default notebook unless the scenario switches them off.
void addDefaultMachine(std::vector<PlatformAction> &machine, const Node *models);
// Checks models make at the end of a boot (e.g. writes that met a locked
// legacy region), so that they show in the trace and as violations.
void endOfBootChecks(emu::Platform &platform);

// Field readers shared by the compilers.
EFI_GUID readGuid(const Node &n);

// Registers the built-in model and step compilers once.
void registerModelCompilers();

}  // namespace fwsim
