// The body both boot benchmarks time: boots of the built-in default scenario,
// one per benchmark iteration, output discarded.
#pragma once

#include <benchmark/benchmark.h>

void runDefaultBoots(benchmark::State &state);
