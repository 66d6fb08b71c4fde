#!/usr/bin/env bash
# Prints each firmware image's size against its flash budget. A report, not a
# gate: an image over budget is marked, the build goes on.
dir=${1:-build/firmware/bin}
declare -A budget=([MgmtAlert]=12288 [CardBridge]=6144 [TpmCompat]=5120 [PanelSwitch]=2048)
printf '%-14s %8s %8s\n' image bytes budget
for f in "$dir"/*.efi; do
  [ -e "$f" ] || continue
  n=$(basename "$f" .efi); s=$(stat -c %s "$f"); b=${budget[$n]:-}
  mark=""; [ -n "$b" ] && [ "$s" -gt "$b" ] && mark="  OVER BUDGET"
  printf '%-14s %8d %8s%s\n' "$n" "$s" "${b:--}" "$mark"
done
