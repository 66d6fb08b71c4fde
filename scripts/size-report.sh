#!/usr/bin/env bash
# Prints each firmware image's size against its flash budget, with what the
# file holds: code (.text, read-only data merged in), initialised data (.data
# bytes in the file), zero-filled data (the rest of .data, not in the file),
# base relocations (fix-ups and their .reloc bytes) and the slack left under
# the budget. A report, not a gate: an image over budget is marked, the build
# goes on.
# Budgets come from the build (add_efi_driver's BUDGET), written beside the
# images as "<Name> <bytes>" lines.
dir=${1:-build/firmware/bin}
declare -A budget=()
if [ -r "$dir/image-budgets" ]; then
  while read -r n b; do [ -n "$n" ] && budget[$n]=$b; done <"$dir/image-budgets"
fi
printf '%-12s %6s %6s %6s | %6s %6s %6s %7s %6s %6s\n' \
  image bytes budget slack headers code data zeroed fixups reloc
for f in "$dir"/*.efi; do
  [ -e "$f" ] || continue
  n=$(basename "$f" .efi); s=$(stat -c %s "$f"); b=${budget[$n]:-}
  # One line per section: name, virtual size, bytes in the file.
  sections=$(llvm-readobj --sections "$f" | awk '
    /Name: /{name=$2} /VirtualSize: /{vs=$2} /RawDataSize: /{print name, vs, $2}')
  field() { awk -v n="$1" -v c="$2" '$1==n{print $c; found=1} END{if(!found) print 0}' <<<"$sections"; }
  code=$(($(field .text 2))); data=$(field .data 3); datavs=$(($(field .data 2))); reloc=$(field .reloc 3)
  zeroed=$((datavs > data ? datavs - data : 0))
  fixups=$(llvm-readobj --coff-basereloc "$f" | grep -c 'Type: DIR64')
  headers=$(llvm-readobj --file-headers "$f" | awk '/SizeOfHeaders:/{print $2}')
  slack=-; mark=""
  if [ -n "$b" ]; then
    slack=$((b - s))
    [ "$s" -gt "$b" ] && mark="  OVER BUDGET"
  fi
  printf '%-12s %6d %6s %6s | %6d %6d %6d %7d %6d %6d%s\n' \
    "$n" "$s" "${b:--}" "$slack" "$headers" "$code" "$data" "$zeroed" "$fixups" "$reloc" "$mark"
done
