#!/usr/bin/env bash
# Checks the driver packages of a firmware build (default build/firmware):
# each package folder and its module description, the FDF lines, and the test
# volume as UEFIExtract (a parser of our own making's counterpart) reads it:
# every driver a DXE driver with its four sections, valid checksums, no
# message, the dependency expression and the image it extracts byte-equal to
# the package's files, its parse of the expression equal to ours. Then the
# same checks must fail on a copy of the volume with one byte changed.
set -uo pipefail
build=${1:-build/firmware}
fwpack=$build/fwpack-host/fwpack
drivers=(MgmtAlert CardBridge TpmCompat PanelSwitch)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
problem() { echo "FAIL $*"; fail=1; }

guid_of() { sed -n 's/^  FILE_GUID *= *//p' "$build/package/$1/$1.inf"; }

# Package folders, module descriptions, FDF lines.
for n in "${drivers[@]}"; do
  d=$build/package/$n
  for ext in efi depex inf ffs; do [ -s "$d/$n.$ext" ] || problem "$n: $n.$ext missing"; done
  [ -s "$d/$n.inf" ] || continue
  cmp -s "$d/$n.efi" "$build/bin/$n.efi" || problem "$n: packaged image differs from bin/$n.efi"
  for line in "  MODULE_TYPE    = DXE_DRIVER" "  BASE_NAME      = $n" "  PE32|$n.efi|*" "  DXE_DEPEX|$n.depex|*"; do
    grep -qxF "$line" "$d/$n.inf" || problem "$n.inf: no line '$line'"
  done
  "$fwpack" decode "$d/$n.depex" >/dev/null || problem "$n: malformed $n.depex"
  g=$(guid_of "$n")
  grep -qxF "INF RuleOverride = BINARY \$(DRIVER_PACKAGE)/$n/$n.inf" "$build/package/Drivers.fdf" || problem "Drivers.fdf: no INF line for $n"
  grep -qxF "FILE DRIVER = $g {" "$build/package/Drivers.fdf" || problem "Drivers.fdf: no FILE statement for $n ($g)"
done

# The volume as UEFIExtract reads it. It exits 0 whatever it finds: its
# messages are the verdict. A lone volume has no volume top file; that one
# message is expected.
check_volume() {
  local fv=$1 out rc=0
  out=$(cd "$(dirname "$fv")" && UEFIExtract "$(basename "$fv")" report 2>&1)
  out=$(grep -v "not a single Volume Top File is found" <<<"$out")
  [ -z "$out" ] || { echo "UEFIExtract: $out"; rc=1; }
  local report=$fv.report.txt dump=$fv.dump
  rm -rf "$dump"
  (cd "$(dirname "$fv")" && UEFIExtract "$(basename "$fv")" all >/dev/null 2>&1)
  for n in "${drivers[@]}"; do
    local g; g=$(guid_of "$n")
    local rows; rows=$(grep -A4 -F -- "-- $g | $n" "$report" | awk -F'|' '{gsub(/^ +| +$/, "", $1); gsub(/^ +| +$/, "", $2); print $1 "/" $2}' | paste -sd,)
    [ "$rows" = "File/DXE driver,Section/DXE dependency,Section/PE32 image,Section/UI,Section/Version" ] ||
      { echo "$n: UEFIExtract shows '$rows'"; rc=1; }
    local info; info=$(grep -lx "File GUID: $g" "$dump"/*/*/info.txt 2>/dev/null | head -1)
    if [ -z "$info" ]; then echo "$n: not in UEFIExtract's dump"; rc=1; continue; fi
    grep -q "^Header checksum: .*, valid$" "$info" && grep -q "^Data checksum: .*, valid$" "$info" ||
      { echo "$n: checksums not valid for UEFIExtract"; rc=1; }
    local theirs ours
    theirs=$(sed -n '/^Parsed expression:/,$p' "$(dirname "$info")"/*"DXE dependency section/info.txt" | tail -n +2 | paste -sd' ')
    ours=$("$fwpack" decode --registry "$build/package/$n/$n.depex")
    [ "$theirs" = "$ours" ] || { echo "$n: UEFIExtract parses '$theirs', we wrote '$ours'"; rc=1; }
    for t in 13:depex 10:efi; do
      rm -rf "$tmp/x"
      (UEFIExtract "$fv" "$g" -o "$tmp/x" -m body -t "${t%%:*}" >/dev/null 2>&1)
      cmp -s "$tmp/x/body.bin" "$build/package/$n/$n.${t#*:}" ||
        { echo "$n: extracted section ${t%%:*}h differs from $n.${t#*:}"; rc=1; }
    done
  done
  return $rc
}

cp "$build/test/Drivers.fv" "$tmp/Drivers.fv"
check_volume "$tmp/Drivers.fv" || problem "test volume"

# A volume with one byte of MgmtAlert's dependency expression changed must fail.
cp "$build/test/Drivers.fv" "$tmp/Damaged.fv"
off=$(grep -A1 -F -- "-- $(guid_of MgmtAlert) | MgmtAlert" "$tmp/Drivers.fv.report.txt" | awk -F'|' 'NR==2{gsub(/ /, "", $3); print $3}')
if [ -z "$off" ]; then
  problem "MgmtAlert's dependency section not found in the report"
else
  # The second opcode (after PUSH and its GUID) becomes NOT: the GUID bytes that follow read as opcodes.
  printf '\x05' | dd of="$tmp/Damaged.fv" bs=1 seek=$((0x$off + 4 + 17)) conv=notrunc status=none
fi
if check_volume "$tmp/Damaged.fv" >"$tmp/damaged.txt"; then problem "a damaged volume passes the checks"; fi

((fail)) || echo "ok   driver packages in $build/package (${drivers[*]}), test volume read by UEFIExtract"
exit $fail
