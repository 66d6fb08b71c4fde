#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (as root), then configures
# the requested presets. Quick when everything is already there.
set -euo pipefail

PACKAGES=(
  cmake ninja-build clang lld llvm
  libclang-rt-14-dev  # clang's sanitizer runtimes (host-asan) and libFuzzer (the fuzz preset)
  libgtest-dev libgmock-dev nlohmann-json3-dev libcli11-dev libbenchmark-dev zlib1g-dev
  acpica-tools dmidecode clang-format libzydis-dev
  liblzma-dev pkg-config uefitool-cli ovmf qemu-system-x86
  chromium fonts-dejavu-core  # the report page's browser test (headless) and its screenshots
  python3                     # scripts: trace-snapshot.sh, report-open-time.sh
)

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
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cd "$(dirname "$0")/.."
for preset in "$@"; do
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
done
