#!/usr/bin/env bash
# Measures how long report pages take to open in headless Chromium: the
# largest scenario in scenarios/ (by records) and a generated boot of tens of
# thousands of records. Each page is opened RUNS times in one browser; per
# opening it prints the time from navigation until the page's script has drawn
# everything and until the first frame after that (the page is on screen).
# A measurement, not a test: nothing here fails on a slow machine.
#   scripts/report-open-time.sh [RUNS]   (build/host/bin/fwsim must be built)
#   FWSIM_OPEN_TIME_CODES=N              error codes in the long boot (6000: about 25000 records)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
fwsim=build/host/bin/fwsim
. tests/report/chromium.sh
[ -x "$fwsim" ] || { echo "build fwsim first: cmake --build --preset host --target fwsim" >&2; exit 2; }
[ -n "$CHROMIUM" ] || { echo "chromium is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

largest= most=0
for s in scenarios/*.json; do
  n=$("$fwsim" run "$s" --detail --trace jsonl 2>/dev/null | wc -l)
  if [ "$n" -gt "$most" ]; then most=$n largest=$s; fi
done

# A long boot: the drivers dispatched, then thousands of error codes, each an
# alert on the SMBus with its pool and event traffic.
codes=${FWSIM_OPEN_TIME_CODES:-6000}
{
  echo '{"name": "long-boot", "description": "'"$codes"' error codes after dispatch",'
  echo ' "platform": {"hobs": [{"asfReady": {}}]},'
  echo ' "steps": [{"dispatch": "all"}, {"connect": "all"}'
  for ((i = 0; i < codes; i++)); do echo ', {"statusCode": {"type": "error", "value": "0x01070003"}}'; done
  echo ']}'
} >"$work/long-boot.json"

pages=()
for scenario in "$largest" "$work/long-boot.json"; do
  page="$work/$(basename "$scenario" .json).html"
  "$fwsim" run "$scenario" --quiet --report "$page" || true  # a failing run still has its page
  pages+=("$page")
done
python3 scripts/report-open-time.py "$CHROMIUM" "$runs" "${pages[@]}"
