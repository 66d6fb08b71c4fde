#!/usr/bin/env bash
# The driver functions each fuzz target reaches: runs the target once over its
# checked-in corpus (no mutations) with libFuzzer's coverage report and lists,
# per driver folder, every driver or support-library function with at least
# one covered edge, with its covered and total edges:
#   scripts/fuzz-reach.sh [TARGET...]          (default: every target)
#   scripts/fuzz-reach.sh --uncovered TARGET   (the functions it does not reach)
# The fuzz preset must be built (scripts/fuzz.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
want=COVERED_FUNC
if [ "${1:-}" = --uncovered ]; then
  want=UNCOVERED_FUNC
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(for f in tests/fuzz/targets/*.cpp; do basename "$f" .cpp; done)
export FWSIM_IMAGE_DIR="$PWD/build/fuzz/images"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:malloc_context_size=0}
for t in "${targets[@]}"; do
  bin=build/fuzz/bin/fuzz_$t
  [ -x "$bin" ] || { echo "fuzz-reach: $bin is not built (cmake --build --preset fuzz)" >&2; exit 2; }
  echo "== $t"
  # A line reads "COVERED_FUNC: hits: H edges: C/T NAME(ARGS) FILE:LINE".
  "$bin" -runs=0 -print_coverage=1 "tests/fuzz/corpus/$t" 2>&1 |
    awk -v want="$want:" '{ gsub(/\(anonymous namespace\)::/, "") }
      $1 == want && $NF ~ /\/(mgmt_alert|card_bridge|tpm_compat|panel_switch|support\/lib)\// {
      match($NF, /\/(mgmt_alert|card_bridge|tpm_compat|panel_switch|support\/lib)\//); dir = substr($NF, RSTART + 1, RLENGTH - 2)
      name = $6; sub(/\(.*/, "", name)
      print dir "\t" name "\t" $5 }' | sort -u
done
