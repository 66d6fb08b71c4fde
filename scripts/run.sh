#!/usr/bin/env bash
# The main job: set up, build the host side, and boot the driver images on the
# emulated platform with the built-in default scenario, printing what they did.
# Extra arguments go to `fwsim run` (e.g. a scenario file, --trace jsonl).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh host
cmake --build --preset host >/dev/null
exec build/host/bin/fwsim run "$@"
