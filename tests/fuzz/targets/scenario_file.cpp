// Scenario files as the runner reads them: parsed with its limits and compiled
// (every field checked). A malformed file must give a ScenarioError; anything
// else escaping, or a crash, is a finding.
#include <cstdio>
#include <cstdlib>

#include "FuzzBoot.h"
#include "Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  try {
    fwsim::compileScenario(fwsim::parseBounded(text));
  } catch (const fwsim::ScenarioError &) {
    // the defined outcome for a bad file
  } catch (const std::exception &e) {
    std::fprintf(stderr, "finding: %s escaped the scenario compiler\n", e.what());
    std::abort();
  }
  return 0;
}
