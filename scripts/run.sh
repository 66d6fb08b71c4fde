#!/usr/bin/env bash
# The main job: set up, build the scenario runner and the driver images (the
# .efi files as shipped, and the host build's), and boot the shipped .efi
# drivers on the emulated platform with the built-in default scenario, printing
# what they did. Extra arguments go to `fwsim run` (a
# scenario file, --trace jsonl, --builtin ready-hob, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
# On a first run the set-up installs packages and the build takes minutes: say so.
[ -x build/host/bin/fwsim ] || echo "run.sh: first run: installing what is missing and configuring the build" >&2
scripts/setup.sh --build-only host
log=build/host/fwsim-build.log
echo "run.sh: building fwsim and the driver images (log: $log)" >&2
if ! cmake --build --preset host --target fwsim >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
exec build/host/bin/fwsim run "$@"
