#!/usr/bin/env bash
# The dump of the default boot opens in the tools firmware engineers use:
# every ACPI table disassembles with iasl, the SMBIOS dump decodes with
# dmidecode, and the other files are there.
#   dump-tools-test.sh FWSIM WORKDIR
set -euo pipefail
fwsim=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

"$fwsim" run --builtin default --quiet --dump "$work/dump"
cd "$work/dump"

tables=(acpi/*.dat)
[ -e "${tables[0]}" ] || fail "no ACPI table in the dump"
for t in "${tables[@]}"; do
  [ -e "$t" ] || continue
  dsl="$work/$(basename "$t" .dat).dsl"
  if ! iasl -d -p "${dsl%.dsl}" "$t" >"$work/iasl.log" 2>&1; then
    fail "iasl -d $t"
    cat "$work/iasl.log" >&2
    continue
  fi
  sig=$(head -c 4 "$t")
  grep -q "Signature : \"$sig\"" "$dsl" || fail "$t: iasl did not read signature $sig"
  grep -qi "invalid\|error" "$dsl" && { fail "$t: iasl reports a problem"; grep -i "invalid\|error" "$dsl" >&2; }
  echo "iasl -d $t: $(grep -c . "$dsl") lines"
done
grep -q "ASF!" <(head -c 4 acpi/ASF_.dat) || fail "no ASF! table in acpi/ASF_.dat"

if dmidecode --from-dump smbios.bin >"$work/dmidecode.txt" 2>&1; then
  grep -q "DMI type 129" "$work/dmidecode.txt" || fail "dmidecode shows no type 129 structure"
  grep -qi "invalid\|wrong\|truncated" "$work/dmidecode.txt" && fail "dmidecode complains"
  echo "dmidecode --from-dump smbios.bin: $(grep -c '^Handle' "$work/dmidecode.txt") structures"
else
  fail "dmidecode --from-dump smbios.bin"
  cat "$work/dmidecode.txt" >&2
fi

for f in s3-boot-script.txt legacy-region.bin legacy-region.txt nvstore.json README.txt; do
  [ -s "$f" ] || fail "$f missing or empty"
done
[ "$(stat -c %s legacy-region.bin)" -eq 131072 ] || fail "legacy-region.bin is not 128 KiB"
exit $((failures > 0))
