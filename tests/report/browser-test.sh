#!/usr/bin/env bash
# Opens report pages in headless Chromium: the default boot and one scenario.
# Each page must run its script without an error and show what a reviewer
# looks for; a screenshot of each is kept in ARTIFACTS.
#   browser-test.sh FWSIM ARTIFACTS SCENARIO.json
set -euo pipefail
fwsim=$1 artifacts=$2 scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/chromium.sh"
if [ -z "$CHROMIUM" ]; then
  echo "browser-test: chromium is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
mkdir -p "$artifacts"
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

# check NAME PAGE PATTERN... : the rendered DOM holds every extended regex.
check_page() {
  local name=$1 page=$2
  shift 2
  local dom="$artifacts/$name.dom.html" log="$artifacts/$name.console.log"
  rm -f "$artifacts/$name.png"
  # One launch: the DOM after the page's script ran, and a screenshot.
  browser --enable-logging=stderr --v=0 --hide-scrollbars --window-size=1400,1700 \
    --screenshot="$artifacts/$name.png" --dump-dom "file://$page" >"$dom" 2>"$log" ||
    fail "$name: chromium exited with $?"
  grep -q 'data-render="ok"' "$dom" || fail "$name: the page's script did not finish drawing"
  if grep -q 'data-script-errors=' "$dom" || grep -qE 'Uncaught|CONSOLE.*[Ee]rror' "$log"; then
    fail "$name: script errors:"
    grep -E 'Uncaught|CONSOLE' "$log" >&2 || true
  fi
  local pattern
  for pattern in "$@"; do
    grep -qE "$pattern" "$dom" || fail "$name: nothing matches /$pattern/ in the rendered page"
  done
  [ -s "$artifacts/$name.png" ] || fail "$name: empty screenshot"
  local ms
  ms=$(grep -oE 'data-render-ms="[0-9]+"' "$dom" | grep -oE '[0-9]+' || echo '?')
  echo "$name: drawn $ms ms after navigation; screenshot $artifacts/$name.png"
}

"$fwsim" run --builtin default --quiet --report "$artifacts/default.html"
check_page default "$artifacts/default.html" \
  'class="label smbus"[^>]*>start-up' \
  'class="lane-title image"[^>]*>MgmtAlert<' \
  'class="lane-title model"[^>]*>SMBus · ASF controller<' \
  'class="lane-title model"[^>]*>Events · TPL<' \
  'class="step-flag"[^>]*data-step=' \
  '<li class="met">' \
  'id="result" class="badge passed"' \
  '<td[^>]*>Push Message: '

name=$(basename "$scenario" .json)
"$fwsim" run "$scenario" --quiet --report "$artifacts/$name.html"
check_page "$name" "$artifacts/$name.html" \
  'class="label smbus"[^>]*>start-up' \
  '<td[^>]*>Return Boot Options' \
  'class="lane-title model"[^>]*>CSM<' \
  '<li class="met">' \
  'id="result" class="badge passed"'

# A failing run still gets its page, with the failure shown.
cat >"$artifacts/failing.json" <<'JSON'
{"name": "failing", "steps": [{"dispatch": "MgmtAlert"}],
 "expect": [{"kind": "acpi.set-table", "text": "no such table"}]}
JSON
if "$fwsim" run "$artifacts/failing.json" --quiet --report "$artifacts/failing.html" 2>/dev/null; then
  fail "failing: the run passed"
fi
check_page failing "$artifacts/failing.html" '<li class="failed">' 'id="result" class="badge failed"'

exit $((failures > 0))
