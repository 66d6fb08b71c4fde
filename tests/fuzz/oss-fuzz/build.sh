#!/bin/bash -eu
# Builds the fuzz targets the way a continuous-fuzzing service (OSS-Fuzz,
# ClusterFuzzLite) does: with the compiler and flags it gives ($CC, $CXX,
# $CFLAGS, $CXXFLAGS: its sanitizer and coverage instrumentation), linked with
# its engine ($LIB_FUZZING_ENGINE), into $OUT:
#   $OUT/<target>                   one per tests/fuzz/targets/<target>.cpp
#   $OUT/<target>_seed_corpus.zip   the checked-in corpus
#   $OUT/<target>.dict              where the target has a dictionary
#   $OUT/<target>.options           libFuzzer options for the service to pass
#   $OUT/fwsim-images/              the driver images the booting targets load
#   $OUT/lib/                       the shared libraries the targets need that
#                                   a service's run-time image lacks
# Run from the top of the source tree (the service's WORKDIR); $WORK holds the
# build. scripts/oss-fuzz.sh runs it on this machine with the service's flags.
src=$PWD
build=$WORK/fwdrivers
ignore=$src/tests/fuzz/coverage-ignore.txt

# The service's flags instrument everything; the C++ library's code is left
# out of the coverage as in the project's own fuzz build (tests/fuzz/coverage-ignore.txt).
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS -fsanitize-coverage-ignorelist=$ignore" \
  -DCMAKE_BUILD_TYPE=Release -DFW_BUILD=host -DFW_WERROR=OFF \
  -DFW_FUZZ=ON -DFW_FUZZ_OWN_FLAGS=OFF -DFW_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" \
  -DCMAKE_BUILD_RPATH='$ORIGIN/lib'
cmake --build "$build" --target fuzz-targets -j"${FW_BUILD_JOBS:-$(nproc)}"

mkdir -p "$OUT/fwsim-images" "$OUT/lib"
cp "$build"/images/*.so "$OUT/fwsim-images/"
for f in "$src"/tests/fuzz/targets/*.cpp; do
  t=$(basename "$f" .cpp)
  cp "$build/bin/fuzz_$t" "$OUT/$t"
  rm -f "$OUT/${t}_seed_corpus.zip"
  (cd "$src/tests/fuzz/corpus/$t" && zip -q -j "$OUT/${t}_seed_corpus.zip" ./*)
  {
    echo "[libfuzzer]"
    if [ -f "$src/tests/fuzz/dict/$t.dict" ]; then
      cp "$src/tests/fuzz/dict/$t.dict" "$OUT/$t.dict"
      echo "dict = $t.dict"
    fi
    # The target's own options (its longest useful input; for nic_nvram a
    # schedule weighed by speed, docs/fuzzing.md), from beside its source.
    opts="$src/tests/fuzz/targets/$t.options"
    [ -f "$opts" ] && sed -n '/^\[libfuzzer\]/,/^\[/{/^[^#[]/p}' "$opts"
    # A boot takes milliseconds even under the sanitizers; one input running
    # 25 seconds is a hang worth a report (libFuzzer's own limit is 20 minutes).
    echo "timeout = 25"
  } >"$OUT/$t.options"
  # The disassembler the platform uses to carry out trapped accesses is not in
  # a service's run-time image.
  ldd "$OUT/$t" | awk -v lib="$OUT/lib/" '/libZy/ && index($3, lib) != 1 { print $3 }' | xargs -r cp -t "$OUT/lib/"
done
