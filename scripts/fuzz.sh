#!/usr/bin/env bash
# Runs one fuzz target for a while under libFuzzer (ASan + UBSan):
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh list
# TARGET is a file name under tests/fuzz/targets/ without .cpp. New inputs go to
# build/fuzz/corpus/TARGET (the checked-in seeds are read, never written); a
# finding is written to build/fuzz/findings/TARGET/ and the run stops.
set -euo pipefail
cd "$(dirname "$0")/.."

targets() { for f in tests/fuzz/targets/*.cpp; do basename "$f" .cpp; done; }
if [ "${1:-}" = list ] || [ $# -lt 2 ]; then
  [ "${1:-}" = list ] || echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  targets
  [ "${1:-}" = list ]
  exit
fi
target=$1 seconds=$2
shift 2
if [ ! -f "tests/fuzz/targets/$target.cpp" ]; then
  echo "fuzz.sh: no target $target (scripts/fuzz.sh list)" >&2
  exit 2
fi

scripts/setup.sh fuzz
cmake --build --preset fuzz --target "fuzz_$target"

work=build/fuzz/corpus/$target findings=build/fuzz/findings/$target
mkdir -p "$work" "$findings"
args=("$work" "tests/fuzz/corpus/$target" -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1)
[ -f "tests/fuzz/dict/$target.dict" ] && args+=(-dict="tests/fuzz/dict/$target.dict")
export FWSIM_IMAGE_DIR="$PWD/build/fuzz/images"
# No allocation stacks in reports (malloc_context_size=0): taking one at every
# allocation is a fifth of a booting target's time. A finding's report then
# says where the bad access was but not where its block was allocated; replay
# the finding with the default options for that (docs/fuzzing.md).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:malloc_context_size=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "build/fuzz/bin/fuzz_$target" "${args[@]}" "$@"
