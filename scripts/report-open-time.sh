#!/usr/bin/env bash
# Measures how long report pages take to open in headless Chromium: the
# largest scenario in scenarios/ (by records) and a generated boot of tens of
# thousands of records. Prints, per page, its records and size, the time from
# navigation until the page's script has drawn everything (as the page
# measures it), and the browser's wall time from start to exit. A measurement,
# not a test: nothing here fails on a slow machine.
#   scripts/report-open-time.sh [RUNS]   (build/host/bin/fwsim must be built)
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
codes=${FWSIM_OPEN_TIME_CODES:-4000}
{
  echo '{"name": "long-boot", "description": "'"$codes"' error codes after dispatch",'
  echo ' "platform": {"hobs": [{"asfReady": {}}]},'
  echo ' "steps": [{"dispatch": "all"}, {"connect": "all"}'
  for ((i = 0; i < codes; i++)); do echo ', {"statusCode": {"type": "error", "value": "0x01070003"}}'; done
  echo ']}'
} >"$work/long-boot.json"

measure() {
  local name=$1 scenario=$2 page="$work/$1.html"
  "$fwsim" run "$scenario" --quiet --report "$page" || true
  local records size
  records=$("$fwsim" run "$scenario" --detail --trace jsonl 2>/dev/null | wc -l)
  size=$(du -k "$page" | cut -f1)
  for ((r = 1; r <= runs; r++)); do
    local start end dom
    start=$(date +%s%N)
    dom=$(browser --dump-dom "file://$page" 2>/dev/null)
    end=$(date +%s%N)
    printf '%-28s %7s records %6s KiB  drawn after %5s ms  browser wall time %5d ms\n' "$name" "$records" "$size" \
      "$(grep -oE 'data-render-ms="[0-9]+"' <<<"$dom" | grep -oE '[0-9]+' || echo '?')" $(((end - start) / 1000000))
  done
}

measure "$(basename "$largest" .json)" "$largest"
measure long-boot "$work/long-boot.json"
