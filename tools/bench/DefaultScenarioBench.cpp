// Wall time of one boot of the built-in default scenario (every driver image,
// all models, trace recorded but not printed).
#include <benchmark/benchmark.h>

#include <sstream>

#include "Builtin.h"
#include "DefaultBoot.h"
#include "Json.h"
#include "Runner.h"

void runDefaultBoots(benchmark::State &state) {
  const fwsim::BuiltinScenario *def = nullptr;
  for (auto &b : fwsim::builtinScenarios())
    if (b.name == "default") def = &b;
  if (!def) {
    state.SkipWithError("no built-in default scenario");
    return;
  }
  auto compiled = fwsim::compileScenario(fwsim::parseBounded(def->json));
  std::ostringstream sink;
  fwsim::RunOptions o;
  o.quiet = true;
  o.out = &sink;
  o.err = &sink;
  for (auto _ : state) {
    int rc = fwsim::runScenario(compiled, o);
    benchmark::DoNotOptimize(rc);
  }
}
static void BM_DefaultScenarioBoot(benchmark::State &state) { runDefaultBoots(state); }
BENCHMARK(BM_DefaultScenarioBoot)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
