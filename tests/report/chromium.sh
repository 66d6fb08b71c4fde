# Headless Chromium as the report tests run it: no network, no sandbox (CI
# runs as root), a fresh profile each time, at most a minute per launch (then
# killed, with everything it started). Sourced by the report scripts.
#   browser ARGS...   runs it with the fixed flags; the profile is removed after
# CHROMIUM is empty when no browser is installed: callers then fail and say so.
CHROMIUM=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$CHROMIUM" ] && [ -x "$CHROMIUM" ] || CHROMIUM=
browser() {
  local profile rc=0
  profile=$(mktemp -d)
  timeout -k 10 60 "$CHROMIUM" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --disable-dev-shm-usage \
    --user-data-dir="$profile" "$@" || rc=$?
  rm -rf "$profile"
  return $rc
}
