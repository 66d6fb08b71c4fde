#!/usr/bin/env bash
# Prints the boot-speed figures: the default boot inside a running process
# (Google Benchmark, fwsim_bench), one trapped port and MMIO access by a .efi
# image against the bare cost of a fault (BM_SignalFloor, same run), the fixed
# cost of a call into .efi code on its stack, one whole `fwsim run` of it as a
# process,
# the runner's start and exit alone (`fwsim --version`), and, with --ctest, how
# long `ctest --preset host-asan` takes. Figures only: nothing here passes or
# fails on time. Wall-clock figures depend on what else the machine is doing;
# the load average is printed with them.
#
#   scripts/bench.sh [--ctest] [RUNS]     (RUNS: process runs to average, default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
ctest=0
[ "${1:-}" = --ctest ] && { ctest=1; shift; }
runs=${1:-200}
bin=build/host/bin
cmake --build --preset host --target fwsim fwsim_bench >/dev/null

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"

# Mean wall time of one run of the given command, in milliseconds.
per_run() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$runs" 'BEGIN {printf "%.2f", ns / n / 1e6}'
}

# The default boot (on the host images unless FWSIM_IMAGE_KIND says otherwise),
# then on each kind of image.
"$bin/fwsim_bench" --benchmark_filter='BM_Default' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5 2>/dev/null |
  awk '/_mean|_median/ {
    name = $1; sub(/^BM_/, "", name); label = (NF >= 7 ? " (" $NF " images)" : "")
    printf "in-process %s%s: %s %s wall, %s %s CPU\n", name, label, $2, $3, $4, $5}'
# One trapped port access and one trapped MMIO access by .efi code, each against
# the floor (a bare fault and resume with an empty handler: an `in` general-
# protection fault, and a load from a page with no access, the page fault a
# device window's access takes) measured in the same run, by their medians.
# The repetitions of all of them are interleaved in random order, so that a
# change in the machine's load during the run shifts the floor and the
# trapped accesses alike instead of whichever ran at the time. The same
# accesses without their trace record (Unrecorded) show what the record costs.
# For a figure from a quiet CPU, run the script under `taskset -c N`.
"$bin/fwsim_bench" --benchmark_filter='BM_SignalFloor|BM_Trapped|BM_Unrecorded' --benchmark_repetitions=20 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 \
  2>/dev/null |
  awk '/_median/ {name = $1; sub(/^BM_/, "", name); sub(/_median$/, "", name); t[name] = $2; c[name] = $4; u[name] = $3; order[++n] = name}
    END {
      for (i = 1; i <= n; i++) {
        k = order[i]
        if (k ~ /^SignalFloor/) printf "%s (fault and resume, empty handler): %s %s wall, %s CPU median\n", k, t[k], u[k], c[k]
      }
      for (i = 1; i <= n; i++) {
        k = order[i]
        if (k ~ /^SignalFloor/) continue
        printf "%s: %s %s wall, %s CPU median: %.2fx the floor", k, t[k], u[k], c[k], t[k] / t["SignalFloor"]
        if (k ~ /Mmio/ && t["SignalFloorPageFault"] > 0) printf ", %.2fx the page-fault floor", t[k] / t["SignalFloorPageFault"]
        printf " (CPU %.2fx)\n", c[k] / c[k ~ /Mmio/ ? "SignalFloorPageFault" : "SignalFloor"]
      }
    }'
# One access's trace record alone (made, read and dropped), with no fault.
"$bin/fwsim_bench" --benchmark_filter='BM_AccessRecord' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  2>/dev/null | awk '/_median/ {name = $1; sub(/^BM_/, "", name); sub(/_median$/, "", name)
    printf "%s (one access record, made and read): %s %s wall, %s CPU median\n", name, $2, $3, $4}'
# The fixed cost of a call into .efi code on the image stack.
"$bin/fwsim_bench" --benchmark_filter='BM_ImageCall' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  2>/dev/null | awk '/_median/ {name = $1; sub(/^BM_/, "", name); sub(/_median$/, "", name)
    printf "%s (a call 1 KiB deep after one 100 KiB deep): %s %s wall, %s CPU median\n", name, $2, $3, $4}'
printf 'fwsim run (default boot, whole process): %s ms\n' "$(per_run "$bin/fwsim" run --quiet)"
printf 'fwsim --version (start and exit):        %s ms\n' "$(per_run "$bin/fwsim" --version)"

if ((ctest)); then
  cmake --build --preset host-asan >/dev/null
  start=$(date +%s%N)
  ctest --preset host-asan >/dev/null || echo "(some tests failed)"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN {printf "ctest --preset host-asan: %.1f s\n", ns / 1e9}'
fi
