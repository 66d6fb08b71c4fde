#!/usr/bin/env bash
# Runs the fuzz targets under libFuzzer (ASan + UBSan):
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]   one target
#   scripts/fuzz.sh all SECONDS [--jobs N]                  a campaign: every target in turn
#   scripts/fuzz.sh list
# TARGET is a file name under tests/fuzz/targets/ without .cpp. New inputs go to
# build/fuzz/corpus/TARGET (a single run reads the checked-in seeds, never
# writes them); a finding is written to build/fuzz/findings/TARGET/ and the run
# stops.
#
# A campaign runs each target for SECONDS (N at a time with --jobs N, each on a
# core of its own), prints a line per target as it ends (executions, rate,
# corpus size, findings), then merges what it found into the checked-in corpus
# tests/fuzz/corpus/TARGET with libFuzzer's -merge=1, keeping only inputs that
# add coverage (the named files, seeds and past findings, always stay), and ends
# with a summary table. Its logs are in build/fuzz/logs/. It exits 1 if any
# target found something.
#
# Every run applies the target's options file first
# (tests/fuzz/targets/TARGET.options); options given on the command line come
# after them and win.
set -euo pipefail
cd "$(dirname "$0")/.."

targets() { for f in tests/fuzz/targets/*.cpp; do basename "$f" .cpp; done; }
if [ "${1:-}" = list ] || [ $# -lt 2 ]; then
  [ "${1:-}" = list ] || echo "usage: scripts/fuzz.sh TARGET|all SECONDS [libFuzzer options... | --jobs N]" >&2
  targets
  [ "${1:-}" = list ]
  exit
fi
target=$1 seconds=$2
shift 2
if [ "$target" != all ] && [ ! -f "tests/fuzz/targets/$target.cpp" ]; then
  echo "fuzz.sh: no target $target (scripts/fuzz.sh list)" >&2
  exit 2
fi

export FWSIM_IMAGE_DIR="$PWD/build/fuzz/images"
# No allocation stacks in reports (malloc_context_size=0): taking one at every
# allocation is a fifth of a booting target's time. A finding's report then
# says where the bad access was but not where its block was allocated; replay
# the finding with the default options for that (docs/fuzzing.md).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:malloc_context_size=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The libFuzzer arguments of one target's run.
fuzz_args() {
  local t=$1
  mkdir -p "build/fuzz/corpus/$t" "build/fuzz/findings/$t"
  args=("build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" -max_total_time="$seconds"
    -artifact_prefix="build/fuzz/findings/$t/" -print_final_stats=1)
  [ -f "tests/fuzz/dict/$t.dict" ] && args+=(-dict="tests/fuzz/dict/$t.dict")
  # The target's own libFuzzer options (its input's longest useful length...),
  # "name = value" lines under [libfuzzer] beside its source.
  local options=tests/fuzz/targets/$t.options name value
  if [ -f "$options" ]; then
    while IFS='=' read -r name value; do
      name=${name//[[:space:]]/} value=${value//[[:space:]]/}
      [ -n "$name" ] && [ -n "$value" ] && args+=("-$name=$value")
    done < <(sed -n '/^\[libfuzzer\]/,/^\[/{/^[^#[]/p}' "$options")
  fi
  return 0
}

scripts/setup.sh fuzz
if [ "$target" != all ]; then
  cmake --build --preset fuzz --target "fuzz_$target"
  fuzz_args "$target"
  exec "build/fuzz/bin/fuzz_$target" "${args[@]}" "$@"
fi

jobs=1
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    *) echo "fuzz.sh all: unknown option $1" >&2; exit 2 ;;
  esac
done
cmake --build --preset fuzz
logs=build/fuzz/logs
mkdir -p "$logs"
mapfile -t all < <(targets)
ncores=$(nproc)

# One target's campaign run: libFuzzer on core $2, its log kept; the number
# of findings it wrote goes into the log's last line.
campaign_run() {
  local t=$1 core=$2 before after
  fuzz_args "$t"
  before=$(find "build/fuzz/findings/$t" -type f | wc -l)
  taskset -c "$core" "build/fuzz/bin/fuzz_$t" "${args[@]}" -close_fd_mask=1 >"$logs/$t.log" 2>&1 || true
  after=$(find "build/fuzz/findings/$t" -type f | wc -l)
  echo "campaign: findings $((after - before))" >>"$logs/$t.log"
}
stat() { sed -n "s/^stat::$2: *//p" "$logs/$1.log" | tail -1; }
progress() {
  local t=$1
  printf 'fuzz %-18s %10s executions %7s/s  corpus %5s  findings %s\n' "$t" \
    "$(stat "$t" number_of_executed_units)" "$(stat "$t" average_exec_per_sec)" \
    "$(find "build/fuzz/corpus/$t" -type f | wc -l)" "$(sed -n 's/^campaign: findings //p' "$logs/$t.log")"
}

echo "== campaign: ${#all[@]} targets, $seconds s each, $jobs at a time"
running=()
core=0
for t in "${all[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
    for r in "${running[@]}"; do [ -f "$logs/$r.log.done" ] && progress "$r" && rm "$logs/$r.log.done"; done
  done
  rm -f "$logs/$t.log.done"
  (campaign_run "$t" $((core % ncores)) && touch "$logs/$t.log.done") &
  running+=("$t")
  core=$((core + 1))
done
wait
for r in "${running[@]}"; do [ -f "$logs/$r.log.done" ] && progress "$r" && rm "$logs/$r.log.done"; done

# Merging: a fresh minimal set from the checked-in corpus and what the run
# found, by the coverage of each input. The checked-in corpus then holds the
# named files (seeds, past findings) and the merged set's others.
echo "== merging into tests/fuzz/corpus/"
declare -A kept added
for t in "${all[@]}"; do
  dst=tests/fuzz/corpus/$t
  merged=$(mktemp -d)
  "build/fuzz/bin/fuzz_$t" -merge=1 "$merged" "$dst" "build/fuzz/corpus/$t" >"$logs/$t.merge.log" 2>&1 ||
    { echo "fuzz.sh: merging $t failed (see $logs/$t.merge.log)" >&2; rm -rf "$merged"; exit 1; }
  declare -A have=()
  for f in "$dst"/*; do [ -f "$f" ] && have[$(sha1sum <"$f" | cut -c1-40)]=1; done
  declare -A keep=()
  n=0
  for f in "$merged"/*; do
    [ -f "$f" ] || continue
    h=$(sha1sum <"$f" | cut -c1-40)
    keep[$h]=1
    if [ -z "${have[$h]:-}" ]; then cp "$f" "$dst/$h" && n=$((n + 1)); fi
  done
  # An input a merge added (named by its SHA-1) that the merge no longer needs
  # leaves the checked-in set; named inputs (seeds, past findings) stay.
  for f in "$dst"/*; do
    [[ $(basename "$f") =~ ^[0-9a-f]{40}$ ]] || continue
    [ -n "${keep[$(sha1sum <"$f" | cut -c1-40)]:-}" ] || rm "$f"
  done
  rm -rf "$merged"
  kept[$t]=$(find "$dst" -type f | wc -l)
  added[$t]=$n
  unset have keep
done

echo "== summary ($seconds s a target)"
printf '| %-18s | %12s | %8s | %8s | %10s | %8s |\n' target executions "per s" "new" "corpus" findings
printf '|%s|%s|%s|%s|%s|%s|\n' "--------------------" "--------------" "----------" "----------" "------------" "----------"
total=0
for t in "${all[@]}"; do
  f=$(sed -n 's/^campaign: findings //p' "$logs/$t.log")
  total=$((total + ${f:-0}))
  printf '| %-18s | %12s | %8s | %8s | %10s | %8s |\n' "$t" "$(stat "$t" number_of_executed_units)" \
    "$(stat "$t" average_exec_per_sec)" "+${added[$t]}" "${kept[$t]}" "${f:-?}"
done
echo "(new: inputs the merge added to tests/fuzz/corpus/TARGET; corpus: its size after the merge;"
echo " findings: files in build/fuzz/findings/TARGET/ from this campaign, logs in $logs/)"
[ "$total" -eq 0 ]
