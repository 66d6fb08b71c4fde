#!/usr/bin/env bash
# Builds the fuzz targets as a continuous-fuzzing service would
# (tests/fuzz/oss-fuzz/build.sh, with the variables OSS-Fuzz sets for a
# libFuzzer + AddressSanitizer build) into build/oss-fuzz/out, then runs each
# target from there, away from the source tree and with no variable of this
# build set, for a few seconds over its seed corpus with its .dict and
# .options, as the service would. Fails if a target does not build, does not
# start, or finds something.
#   scripts/oss-fuzz.sh [SECONDS]      (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3}
scripts/setup.sh

root=$PWD/build/oss-fuzz
export OUT=$root/out WORK=$root/work SRC=$PWD
mkdir -p "$OUT" "$WORK"
# What OSS-Fuzz sets for its libFuzzer + ASan build (its libc++ aside: this
# build uses the distribution's libstdc++).
export CC=clang CXX=clang++
export CFLAGS="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
export CXXFLAGS="$CFLAGS"
export LIB_FUZZING_ENGINE="-fsanitize=fuzzer"
export FW_BUILD_JOBS=${FW_BUILD_JOBS:-4}
echo "== oss-fuzz build into $OUT"
bash -eu tests/fuzz/oss-fuzz/build.sh >"$root/build.log" 2>&1 ||
  { tail -30 "$root/build.log"; echo "oss-fuzz: build.sh failed (see $root/build.log)" >&2; exit 1; }

# libFuzzer arguments from a .options file's [libfuzzer] section.
options() {
  [ -f "$1" ] || return 0
  awk '/^\[/ { on = ($0 == "[libfuzzer]"); next } on && /=/ { gsub(/ /, ""); print "-" $0 }' "$1"
}

echo "== oss-fuzz run: each target $seconds s from $OUT"
failed=0
for f in tests/fuzz/targets/*.cpp; do
  t=$(basename "$f" .cpp)
  run=$root/run/$t
  rm -rf "$run" && mkdir -p "$run/corpus"
  unzip -q "$OUT/${t}_seed_corpus.zip" -d "$run/corpus"
  mapfile -t opts < <(options "$OUT/$t.options")
  # As the service runs it: from $OUT, options relative to it.
  if (cd "$OUT" && env -u FWSIM_IMAGE_DIR -u FWSIM_EFI_DIR -u FWSIM_IMAGE_KIND \
    ASAN_OPTIONS=detect_leaks=1 "./$t" "${opts[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$run/" "$run/corpus") >"$run/log" 2>&1; then
    printf 'oss-fuzz %-18s %8s runs  %6s/s  corpus %s\n' "$t" \
      "$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")" \
      "$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/log")" "$(find "$run/corpus" -type f | wc -l)"
  else
    tail -20 "$run/log"
    echo "oss-fuzz: $t failed (log and any finding in $run/)" >&2
    failed=1
  fi
done
exit $failed
