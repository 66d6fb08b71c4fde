// Scenario files as the runner reads them: parsed with its limits and compiled
// (every field checked). A file that is not JSON within the limits must give
// the reason the runner prints; a malformed scenario must give a
// ScenarioError; anything else escaping, or a crash, is a finding. The input
// is read in place and parsed without exceptions: most mutated inputs are not
// JSON, and under the sanitizers unwinding them cost more than parsing.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "FuzzBoot.h"
#include "Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  try {
    std::string error;
    auto scenario = fwsim::parseBounded(text, error);
    if (!scenario) {
      if (error.empty()) {
        std::fprintf(stderr, "finding: the reader refused the file without a reason\n");
        std::abort();
      }
      return 0;  // the defined outcome for a file that is not JSON within the limits
    }
    fwsim::compileScenario(*scenario);
  } catch (const fwsim::ScenarioError &) {
    // the defined outcome for a bad scenario
  } catch (const std::exception &e) {
    std::fprintf(stderr, "finding: %s escaped the scenario compiler\n", e.what());
    std::abort();
  }
  return 0;
}
