#!/usr/bin/env bash
# Plants driver faults one at a time in a copy of the tree and shows which
# checks (tests, tests under ASan, the fault sweep, a short fuzz run) catch
# each; exit status 0 only when every fault is caught. See planted-faults.py.
#   scripts/planted-faults.sh [--fuzz-seconds N] [--only NAME]...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec python3 scripts/planted-faults.py "$@"
