#!/usr/bin/env bash
# Writes the trace of every built-in boot and every example scenario into a
# directory, as text and JSON Lines, each with and without detail records, with
# stable address names (host addresses replaced by "<addr>" on a runner that
# has none), so that two builds can be compared:
#
#   scripts/trace-snapshot.sh /tmp/before           # on the old tree
#   scripts/trace-snapshot.sh /tmp/after            # on the new tree
#   diff -r /tmp/before /tmp/after                  # empty: the traces are byte-identical
#
# A change that means to leave behaviour alone (a rename, a move, a new helper)
# is checked this way. FWSIM (default build/host/bin/fwsim) picks the runner.
set -uo pipefail

out=${1:?usage: trace-snapshot.sh OUTDIR}
cd "$(dirname "$0")/.."
fwsim=${FWSIM:-build/host/bin/fwsim}
[ -x "$fwsim" ] || { echo "trace-snapshot: $fwsim not built" >&2; exit 2; }
mkdir -p "$out"

# Host addresses vary from run to run: anything above 4 GiB (hex numbers of 9
# or more digits, integers of 11 or more) becomes <addr>; the pool arena lies
# somewhere in 1-2 GiB on a 2 MiB boundary, so an address there becomes
# <pool+offset> (offset within its 2 MiB).
normalise() {
  python3 -c '
import re, sys
def pool(v): return "<pool+%X>" % (v & 0x1FFFFF)
def hexnum(m):
    v = int(m.group(1), 16)
    return pool(v) if 0x40000000 <= v < 0x80000000 else m.group(0)
def decnum(m):
    v = int(m.group(2))
    return m.group(1) + (pool(v) if 0x40000000 <= v < 0x80000000 else m.group(2))
for line in sys.stdin:
    line = re.sub(r"0x[0-9A-Fa-f]{9,}", "<addr>", line)
    line = re.sub(r"(?<![0-9A-Za-z])[0-9]{11,}(?![0-9])", "<addr>", line)
    line = re.sub(r"0x([0-9A-Fa-f]{8})(?![0-9A-Fa-f])", hexnum, line)
    line = re.sub(r"([^0-9A-Za-z.])([0-9]{10})(?![0-9])", decnum, line)
    sys.stdout.write(line)
'
}

# Every view with stable address names where the runner has them: the .efi
# images sit wherever the kernel maps them below 4 GiB, so their host
# addresses differ from run to run even after the normaliser. The full text
# trace is asked for explicitly, also on a runner whose default view is the story.
addr=()
full=()
# (grep reads the whole help: grep -q would close the pipe early, and under
# pipefail the runner's broken pipe would turn the answer into a random one.)
if "$fwsim" run --help 2>/dev/null | grep -- --addresses >/dev/null; then
  addr=(--addresses stable)
  full=(--trace text)
fi

snap() {  # name, then the fwsim run arguments
  local name=$1; shift
  "$fwsim" run "$@" "${full[@]}" "${addr[@]}" --color never 2>&1 | normalise >"$out/$name.txt"
  echo "exit ${PIPESTATUS[0]}" >>"$out/$name.txt"
  "$fwsim" run "$@" "${addr[@]}" --trace jsonl --detail 2>&1 | normalise >"$out/$name.jsonl"
  echo "exit ${PIPESTATUS[0]}" >>"$out/$name.jsonl"
  # The runner builds detail records only for readers that want them: the
  # other two ways of reading the trace are compared as well.
  "$fwsim" run "$@" "${addr[@]}" --color never --detail 2>&1 | normalise >"$out/$name.detail.txt"
  echo "exit ${PIPESTATUS[0]}" >>"$out/$name.detail.txt"
  "$fwsim" run "$@" "${addr[@]}" --trace jsonl 2>&1 | normalise >"$out/$name.nodetail.jsonl"
  echo "exit ${PIPESTATUS[0]}" >>"$out/$name.nodetail.jsonl"
  # The default view (the story) and a quiet run (only what failed is said).
  "$fwsim" run "$@" "${addr[@]}" --color never 2>&1 | normalise >"$out/$name.story.txt"
  echo "exit ${PIPESTATUS[0]}" >>"$out/$name.story.txt"
  "$fwsim" run "$@" "${addr[@]}" --quiet 2>&1 | normalise >"$out/$name.quiet.txt"
  echo "exit ${PIPESTATUS[0]}" >>"$out/$name.quiet.txt"
}

builtins=$("$fwsim" list 2>/dev/null | awk '/^built-in/{b=1; next} /^[^ ]/{b=0} b && NF {print $1}')
[ -n "$builtins" ] || builtins="default ready-hob"
for b in $builtins; do snap "builtin-$b" --builtin "$b"; done
for f in scenarios/*.json; do snap "scenario-$(basename "$f" .json)" "$f"; done

# A scenario run twice on one NV store file: the second boot sees what the first left.
nv=$(mktemp)
rm -f "$nv"
for run in 1 2; do
  "$fwsim" run scenarios/persisted-error-reboot.json --nvram "$nv" "${addr[@]}" --trace jsonl --detail 2>&1 | normalise \
    >"$out/nvram-run$run.jsonl"
done
rm -f "$nv"
ls "$out" | wc -l | xargs echo "trace-snapshot: files written to $out:"
