#!/usr/bin/env bash
# Every test: the source layout, the host build and its tests, the same under ASan + UBSan, and the
# firmware build with a check of every produced PE32+ image, a size report and
# the driver packages (UEFIExtract, OVMF under QEMU), the fuzz targets as a
# fuzzing service builds them (scripts/oss-fuzz.sh) and the coverage report
# (scripts/coverage.sh, its summary in the log).
# Each ctest run leaves its results as JUnit XML in build/<preset>/junit.xml,
# for CI systems and test-report viewers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh host host-asan firmware

echo "== source layout"
# Every C and C++ file as .clang-format lays it out (scripts/format.sh fixes them).
scripts/format.sh --check || { echo "test: the files above are not formatted: run scripts/format.sh" >&2; exit 1; }

echo "== firmware build"
cmake --build --preset firmware
scripts/check-pe.sh build/firmware/bin/*.efi
# Driver packages checked with UEFIExtract, and dispatched by OVMF under QEMU.
ctest --preset firmware --output-junit "$PWD/build/firmware/junit.xml"

echo "== host build and tests"
cmake --build --preset host
# The host build's own firmware sub-build (the .efi files the tests load) must
# be the shipped bytes.
for f in build/firmware/bin/*.efi; do
  cmp "$f" "build/host/firmware/bin/$(basename "$f")" ||
    { echo "test: the tested $(basename "$f") differs from the shipped one" >&2; exit 1; }
done
ctest --preset host --output-junit "$PWD/build/host/junit.xml"

echo "== host-asan build and tests"
cmake --build --preset host-asan
ctest --preset host-asan --output-junit "$PWD/build/host-asan/junit.xml"

echo "== fuzz targets built as a continuous-fuzzing service builds them, a few seconds each"
scripts/oss-fuzz.sh

echo "== coverage of the driver images by the tests and by the fuzz corpora"
scripts/coverage.sh
