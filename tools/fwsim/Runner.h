// Runs a compiled scenario on the emulated platform: builds the machine boot by
// boot, carries out the steps, streams the trace and checks the expectations.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RunOutputs.h"
#include "Scenario.h"

namespace fwsim {

// Story: the default view (StoryView.h); Text: every record, one line each;
// Jsonl: every record as JSON (docs/trace-format.md); Chrome: written at the
// end (RunOutputs.h).
enum class TraceFormat { Text, Jsonl, Story, Chrome };

struct RunOptions {
  TraceFormat format = TraceFormat::Text;
  bool colour = false;
  bool quiet = false;                       // print nothing but failures
  bool detail = false;                      // also print detail records (depth > 0)
  bool stableAddresses = false;             // addresses as names that do not change from run to run (emu/StableTrace.h)
  std::vector<std::string> only;            // kind prefixes to print (empty: all)
  std::string nvramFile;                    // load before the first boot, save after the last
  std::string imageDir;                     // where host images are (empty: the platform's default)
  std::optional<emu::ImageKind> imageKind;  // which build of the images to boot (empty: the platform's default)
  std::string efiImageDir;                  // where .efi images are (empty: the platform's default)
  RunOutputs outputs;                       // report page, dump, Chrome trace
  std::ostream *out = nullptr;              // trace output (default std::cout)
  std::ostream *err = nullptr;              // failures (default std::cerr)
  // Called with each boot's platform: before the scenario's machine is applied
  // to it, and after the end-of-boot checks (the fault sweep arms and counts
  // fault points this way).
  std::function<void(emu::Platform &)> atBootStart, atBootEnd;
  // Applied at the start of every boot after the scenario's machine (a fuzz
  // target's input): what a copy of the scenario with one more machine action
  // would do, without copying it.
  const PlatformAction *afterMachine = nullptr;
};

// Returns 0 when every expectation holds, 1 when one failed. Throws
// ScenarioError for errors found while running (e.g. an unknown image).
int runScenario(const CompiledScenario &scenario, const RunOptions &options);

}  // namespace fwsim
