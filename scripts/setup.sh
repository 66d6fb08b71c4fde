#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (as root), then configures
# the requested presets. Quick when everything is already there.
set -euo pipefail

# What the main job needs (scripts/run.sh: the runner and the driver images).
BUILD_PACKAGES=(
  cmake ninja-build clang lld llvm
  nlohmann-json3-dev libcli11-dev zlib1g-dev libzydis-dev liblzma-dev pkg-config
  libsnmp-dev  # net-snmp's library: the ASF controller model encodes its Platform Event Traps with it
)
# What the tests, checks and tools need besides (scripts/test.sh and the other scripts).
TEST_PACKAGES=(
  libclang-rt-14-dev  # clang's sanitizer runtimes (host-asan) and libFuzzer (the fuzz preset)
  libgtest-dev libgmock-dev libbenchmark-dev
  acpica-tools dmidecode clang-format
  uefitool-cli ovmf qemu-system-x86
  chromium fonts-dejavu-core  # the report page's browser test (headless) and its screenshots
  python3                     # scripts: trace-snapshot.sh, report-open-time.sh
  ccache                      # scripts/backend-mutations.sh: its scratch copy rebuilds from the cache
  tshark snmptrapd ipmitool   # the network peers of the ASF controller model's tests
  zip unzip                   # scripts/oss-fuzz.sh: the seed corpora as a fuzzing service takes them
  linux-perf                  # where a fuzz run's time goes (perf record -g): docs/changes/fuzzing-speed.md
)

# --build-only: only what the main job needs.
PACKAGES=("${BUILD_PACKAGES[@]}")
if [ "${1:-}" = "--build-only" ]; then
  shift
else
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages and not root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # tshark's package asks whether non-root users may capture: they may not.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cd "$(dirname "$0")/.."
# A build configured before the test packages were there (by scripts/run.sh)
# is configured again, so that it finds them and builds the tests.
for preset in "$@"; do
  if [ ! -f "build/$preset/build.ninja" ] || ((${#missing[@]})); then
    cmake --preset "$preset" >/dev/null
  fi
done
