#!/usr/bin/env bash
# Which driver lines and branches the tests reach, and which the fuzz corpora
# reach: builds the host images with clang's source-based coverage in
# build/coverage (its own build), runs the test suite, and separately replays
# every checked-in fuzz corpus, then writes an HTML report per driver and for
# the support library, for each of the two and for both together:
#   build/coverage/report/{tests,corpora,both}/<area>/index.html
# and prints each area's line and branch figures. The lines and branches that
# neither reaches are listed in build/coverage/report/unreached.txt
# (docs/coverage.md says why each is left).
#   scripts/coverage.sh [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build/coverage
jobs=${COVERAGE_JOBS:-4}
if [ "${1:-}" != --no-build ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_BUILD=host -DFW_COVERAGE=ON >/dev/null
  fi
  cmake --build "$build" -j"$jobs"
fi

profiles=$build/profiles report=$build/report
rm -rf "$profiles" "$report"
mkdir -p "$profiles/tests" "$profiles/corpora" "$report"
# One profile per image and process group (%4m: each image's counts merged
# online into at most four files), so a thousand test processes leave a few files.
run_set() {
  local name=$1
  shift
  echo "== coverage: $name"
  LLVM_PROFILE_FILE="$PWD/$profiles/$name/%4m.profraw" ctest --test-dir "$build" -j"$jobs" \
    --output-on-failure "$@" >"$profiles/$name.log" 2>&1 ||
    { tail -40 "$profiles/$name.log"; echo "coverage: the $name run failed (see $profiles/$name.log)" >&2; exit 1; }
  tail -3 "$profiles/$name.log" | sed -n '1p'
  llvm-profdata merge -sparse "$profiles/$name"/*.profraw -o "$profiles/$name.profdata"
}
# The test suite: every test but the corpus replays; the corpora: the replays
# of each checked-in corpus (fuzz.TARGET), each input once.
run_set tests -E '^fuzz'
run_set corpora -R '^fuzz[.]'
llvm-profdata merge -sparse "$profiles/tests.profdata" "$profiles/corpora.profdata" -o "$profiles/both.profdata"

images=$build/images
declare -A objects=(
  [mgmt_alert]=MgmtAlert [card_bridge]=CardBridge [tpm_compat]=TpmCompat [panel_switch]=PanelSwitch
)
areas=(mgmt_alert card_bridge tpm_compat panel_switch support)
# The support library is built into every image: its figures are over all four.
area_objects() {
  local area=$1 first=1
  local names=("${objects[$area]:-}")
  [ "$area" = support ] && names=("${objects[@]}")
  for n in "${names[@]}"; do
    if [ $first = 1 ]; then echo "$images/$n.so"; first=0; else echo "-object=$images/$n.so"; fi
  done
}
area_sources() { find "$1" -name '*.cpp' -o -name '*.h' | sort; }

# TOTAL line of `llvm-cov report`: regions, functions, lines, branches.
figures() {
  local area=$1 set=$2
  mapfile -t objs < <(area_objects "$area")
  mapfile -t srcs < <(area_sources "$area")
  llvm-cov report -instr-profile="$profiles/$set.profdata" -show-branch-summary "${objs[@]}" "${srcs[@]}" \
    >"$report/$set-$area.txt"
  llvm-cov show -format=html -show-branches=count -show-line-counts-or-regions \
    -instr-profile="$profiles/$set.profdata" -output-dir="$report/$set/$area" "${objs[@]}" "${srcs[@]}"
  # Columns of TOTAL: regions missed cover functions missed executed lines missed cover branches missed cover.
  awk '/^TOTAL/ { printf "%s (%d of %d)  %s (%d of %d)", $10, $8 - $9, $8, $13, $11 - $12, $11 }' \
    "$report/$set-$area.txt"
}

echo "== coverage of the driver images (lines, branches)"
printf '%-13s | %-40s | %-40s | %-40s\n' area "tests: lines, branches" "corpora: lines, branches" "both: lines, branches"
for area in "${areas[@]}"; do
  printf '%-13s' "$area"
  for set in tests corpora both; do printf ' | %-40s' "$(figures "$area" "$set")"; done
  echo
done

# What neither reaches: each line with a zero count, and each branch never
# taken one way, from the tests and corpora together.
unreached=$report/unreached.txt
: >"$unreached"
for area in "${areas[@]}"; do
  mapfile -t objs < <(area_objects "$area")
  mapfile -t srcs < <(area_sources "$area")
  llvm-cov show -format=text -show-branches=count -instr-profile="$profiles/both.profdata" "${objs[@]}" "${srcs[@]}" |
    awk -v root="$PWD/" '
      /^\/.*:$/ { file = substr($0, 1, length($0) - 1); sub(root, "", file); next }
      /^ *[0-9]+\| *0\|/ { split($0, f, "|"); gsub(/ /, "", f[1]); print file ":" f[1] ": line not reached"; next }
      /Branch \(/ && /(True: 0,|False: 0\])/ { match($0, /Branch \([0-9]+:[0-9]+\)/); print file ":" substr($0, RSTART + 8, RLENGTH - 9) ": " substr($0, RSTART + RLENGTH + 2) }
    ' | awk -F': ' '
      # Runs of unreached lines of a file as one entry: file:first-last.
      function flush() { if (runFile != "") print runFile ":" (runFrom == runTo ? runFrom : runFrom "-" runTo) ": lines not reached"; runFile = "" }
      $2 == "line not reached" {
        split($1, p, ":")
        if (p[1] == runFile && p[2] == runTo + 1) { runTo = p[2]; next }
        flush(); runFile = p[1]; runFrom = runTo = p[2]; next
      }
      { flush(); print }
      END { flush() }
    ' >>"$unreached"
done
echo "reports: $report/{tests,corpora,both}/<area>/index.html; unreached lines and branches: $unreached ($(wc -l <"$unreached") entries)"
