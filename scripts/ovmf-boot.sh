#!/usr/bin/env bash
# Boots Debian's OVMF under QEMU with the driver packages in its DXE volume and
# shows what the DXE dispatcher did with them.
#
#   scripts/ovmf-boot.sh [--check] [--timeout SECONDS] [BUILD_DIR]   (default build/firmware)
#
# The FFS files of the firmware build (package/<Name>/<Name>.ffs) and the
# test-only companion (test/QemuCompanion/) are added to a copy of OVMF's
# compressed DXE volume; QEMU boots it (TCG, no display, no disks, no network)
# with its debug console (port 0x402) in BUILD_DIR/ovmf/debug.log, until the
# companion's report is complete or the time is up. --check also requires what
# this machine must show: MgmtAlert, CardBridge and TpmCompat dispatched,
# PanelSwitch held back, and MgmtAlert's start-up message on the SMBus.
set -euo pipefail
check=0 timeout=120
while (($#)); do
  case $1 in
    --check) check=1; shift ;;
    --timeout) timeout=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
cd "$(dirname "$0")/.."
build=${1:-build/firmware}
code=/usr/share/OVMF/OVMF_CODE_4M.fd vars=/usr/share/OVMF/OVMF_VARS_4M.fd
fwpack=$build/fwpack-host/fwpack
for f in "$code" "$vars" "$fwpack" "$build/test/QemuCompanion/QemuCompanion.ffs"; do
  [ -e "$f" ] || { echo "ovmf-boot: $f is missing (scripts/setup.sh firmware; cmake --build --preset firmware)" >&2; exit 2; }
done
command -v qemu-system-x86_64 >/dev/null || { echo "ovmf-boot: qemu-system-x86_64 is missing (scripts/setup.sh)" >&2; exit 2; }

work=$build/ovmf
rm -rf "$work" && mkdir -p "$work"
# The companion first: it must be running before the drivers are loaded to see them.
files=("$build/test/QemuCompanion/QemuCompanion.ffs")
for n in MgmtAlert CardBridge TpmCompat PanelSwitch; do files+=("$build/package/$n/$n.ffs"); done
echo "== OVMF image: $code with ${#files[@]} files added to its DXE volume"
"$fwpack" insert --image "$code" -o "$work/OVMF_CODE.fd" "${files[@]}"
cp "$vars" "$work/OVMF_VARS.fd"

echo "== booting under QEMU (at most ${timeout}s)"
start=$SECONDS
qemu-system-x86_64 -machine q35,accel=tcg -m 256 -display none -monitor none -net none -no-reboot \
  -serial "file:$work/serial.log" -debugcon "file:$work/debug.log" -global isa-debugcon.iobase=0x402 \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$work/OVMF_CODE.fd" \
  -drive "if=pflash,format=raw,unit=1,file=$work/OVMF_VARS.fd" </dev/null &
qemu=$!
done_marker="companion: report complete"
while kill -0 "$qemu" 2>/dev/null && ((SECONDS - start < timeout)); do
  grep -q "$done_marker" "$work/debug.log" 2>/dev/null && break
  sleep 1
done
kill "$qemu" 2>/dev/null || true
wait "$qemu" 2>/dev/null || true
echo "== debug console ($work/debug.log), after $((SECONDS - start))s"
cat "$work/debug.log" 2>/dev/null || true
grep -q "$done_marker" "$work/debug.log" 2>/dev/null || { echo "ovmf-boot: no complete report from the companion" >&2; exit 1; }

((check)) || exit 0
expected=(
  "dispatch: MgmtAlert: RAN, resident"
  "dispatch: CardBridge: RAN, resident"
  "dispatch: TpmCompat: RAN, its entry point returned an error and the image was unloaded"
  "dispatch: PanelSwitch: HELD BACK, never loaded (its dependency expression is not satisfied)"
  "asf: block write, command 22h (start-up message), data: 01 10"
  "asf: block write, command 01h (Set System State), data: 18 10 00"
  "  MgmtAlert: ASF_BOOT_PROTOCOL installed"
  "  MgmtAlert: variable ASFDevAddress = 64h"
  "  CardBridge: driver binding installed on its image handle"
)
fail=0
for line in "${expected[@]}"; do
  grep -qxF "$line" "$work/debug.log" || { echo "MISSING: $line"; fail=1; }
done
((fail)) && exit 1
echo "ovmf-boot: every expected line is there"
