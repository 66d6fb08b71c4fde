#!/usr/bin/env bash
# The full fault sweep: every example scenario once per fault point, under
# ASan + UBSan (host-asan build). scripts/test.sh runs it too (ctest
# fault-sweep.<scenario>, one test per scenario); --sample N sweeps every N-th point.
#   scripts/fault-sweep.sh [--sample N] [--verbose] [SCENARIO.json...]   (default: scenarios/*.json)
# FWSIM_IMAGE_KIND=efi sweeps the shipped .efi files instead of the host images.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh host-asan
targets=(fault_sweep)
[ "${FWSIM_IMAGE_KIND:-so}" = efi ] && targets+=(firmware-images)
cmake --build --preset host-asan --target "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
args=() files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sample) args+=("$1" "$2"); shift 2 ;;
    --*) args+=("$1"); shift ;;
    *) files+=("$1"); shift ;;
  esac
done
[ ${#files[@]} -gt 0 ] || files=(scenarios/*.json)
exec build/host-asan/bin/fault_sweep "${args[@]}" "${files[@]}"
