#!/usr/bin/env bash
# Plants four faults in the hardware-access backends (support/hw/, both the
# host backend and the firmware one), one at a time; rebuilds the driver
# images and the driver tests, runs the driver tests (MgmtAlert, CardBridge,
# TpmCompat, PanelSwitch) on both image kinds, and prints which tests caught
# each fault. A fault no driver test catches is a hole in the tests: the
# script exits 1.
#
#   scripts/backend-mutations.sh [SCRATCH_DIR]   a scratch copy of the tree (default /tmp/fw-backend-mutations)
#   scripts/backend-mutations.sh --in-place      this tree and build/host; the backend is restored on exit
#
# A scratch copy is built from nothing on its first run (then each fault
# rebuilds only the backend); --in-place rebuilds only the backend from the
# start, and leaves the backend's objects to be rebuilt once more afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --in-place ]; then
  work=$(mktemp -d)
  src=$PWD
  cp support/hw/HwAccessHost.cpp support/hw/HwAccessFirmware.cpp "$work/"
  trap 'cp "$work/HwAccessHost.cpp" "$work/HwAccessFirmware.cpp" "$src/support/hw/"' EXIT
else
  work=${1:-/tmp/fw-backend-mutations}
  src=$work/src
  if [ -e "$src" ] && [ ! -f "$src/scripts/backend-mutations.sh" ]; then
    echo "$src is there but is not a copy of this tree; give another scratch directory" >&2
    exit 2
  fi
  mkdir -p "$src"
  # The tree as it is now (uncommitted changes included), without build output,
  # brought into the copy file by file. A rerun keeps the copy's build
  # directory, so that only what changed is rebuilt, and the build decides by
  # modification times: a file whose bytes differ from the copy's is written
  # anew (so it is newer than anything built from the old bytes), one that is
  # the same is left alone, one the tree no longer has is removed. (Unpacked
  # with its own time, a file would look older than the objects built from the
  # fault planted last, and the copy would still carry that fault.)
  incoming=$work/incoming
  rm -rf "$incoming"
  mkdir -p "$incoming"
  tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$incoming"
  python3 - "$incoming" "$src" <<'PY'
import filecmp, os, shutil, sys
incoming, copy = sys.argv[1:]
def remove(path):
    shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
for top, dirs, files in os.walk(incoming):
    into = os.path.join(copy, os.path.relpath(top, incoming))
    if os.path.lexists(into) and not os.path.isdir(into):
        remove(into)
    os.makedirs(into, exist_ok=True)
    for name in files:
        have, want = os.path.join(into, name), os.path.join(top, name)
        if os.path.lexists(have) and (os.path.isdir(have) or not filecmp.cmp(have, want, shallow=False)):
            remove(have)
        if not os.path.lexists(have):
            shutil.copy(want, have)  # the bytes and mode, with the time of now
for top, dirs, files in os.walk(copy):
    rel = os.path.relpath(top, copy)
    if rel == ".":
        dirs.remove("build") if "build" in dirs else None
    for name in dirs + files:
        if not os.path.lexists(os.path.join(incoming, rel, name)):
            remove(os.path.join(top, name))
    dirs[:] = [d for d in dirs if os.path.lexists(os.path.join(top, d))]
PY
  rm -rf "$incoming"
  # The two files the faults go into are built afresh on every run, whatever
  # an earlier run left (one stopped halfway, or one that unpacked them with
  # their old times, may have left objects built from a fault).
  touch "$src/support/hw/HwAccessHost.cpp" "$src/support/hw/HwAccessFirmware.cpp"
fi
# ccache (scripts/setup.sh installs it) makes the copy's first build and each
# fault's rebuild short; without it everything is compiled.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi
[ "$src" = "$PWD" ] || export CCACHE_BASEDIR=$src  # the copy's compile commands as relative paths: cached across runs

pristine=$work/pristine
mkdir -p "$pristine"
cp support/hw/HwAccessHost.cpp support/hw/HwAccessFirmware.cpp "$pristine/"

driver_tests=(mgmt_alert_tests card_bridge_tests tpm_compat_tests panel_switch_tests)
driver_regex='^(mgmt_alert|card_bridge|tpm_compat|panel_switch)_tests\.'

# mutate NAME: applies fault NAME to both backends of the scratch copy.
mutate() {
  cp "$pristine/HwAccessHost.cpp" "$pristine/HwAccessFirmware.cpp" "$src/support/hw/"
  python3 - "$1" "$src/support/hw/HwAccessHost.cpp" "$src/support/hw/HwAccessFirmware.cpp" <<'PY'
import sys
name, host, fw = sys.argv[1:]
edits = {
    # A 16-bit port write goes out as an 8-bit one: the high byte is lost.
    "io-write16-as-8": [
        (host, "VOID IoWrite16(UINT16 Port, UINT16 Value) { HostIoWrite(Port, 2, Value); }",
               "VOID IoWrite16(UINT16 Port, UINT16 Value) { HostIoWrite(Port, 1, (UINT8)Value); }"),
        (fw, '"outw %w0, %w1"', '"outb %b0, %w1"'),
    ],
    # A 32-bit MMIO read keeps only its low 16 bits.
    "mmio-read32-low16": [
        (host, "return (UINT32)gEmuHostHooks->MmioRead(gEmuHostHooks->Context, Address, 4);",
               "return (UINT32)gEmuHostHooks->MmioRead(gEmuHostHooks->Context, Address, 4) & 0xFFFF;"),
        (fw, "UINT32 MmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }",
             "UINT32 MmioRead32(UINTN Address) { return *(volatile UINT32 *)Address & 0xFFFF; }"),
    ],
    # A 16-bit port read reads the next port.
    "io-read16-next-port": [
        (host, "UINT16 IoRead16(UINT16 Port) { return (UINT16)HostIoRead(Port, 2); }",
               "UINT16 IoRead16(UINT16 Port) { return (UINT16)HostIoRead(Port + 1, 2); }"),
        (fw, '__asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));',
             '__asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"((UINT16)(Port + 1)));'),
    ],
    # A 32-bit MMIO write is dropped.
    "mmio-write32-dropped": [
        (host, "if (gEmuHostHooks != nullptr) gEmuHostHooks->MmioWrite(gEmuHostHooks->Context, Address, 4, Value);",
               "(void)Address; (void)Value;"),
        (fw, "VOID MmioWrite32(UINTN Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }",
             "VOID MmioWrite32(UINTN Address, UINT32 Value) { (void)Address; (void)Value; }"),
    ],
}
for path, old, new in edits[name]:
    text = open(path).read()
    if text.count(old) != 1:
        sys.exit(f"{name}: {path} does not contain the line to change (the backend changed; update this script)")
    open(path, "w").write(text.replace(old, new))
PY
}

build() {
  (cd "$src" && cmake --preset host >/dev/null && nice cmake --build --preset host -j4 --target "${driver_tests[@]}" >/dev/null)
}

# Failing driver tests of the current build, one CTest test a line
# ("<executable>.<Suite>[kind]"; the kind suffix is absent for the .so run).
failures() {
  local log=$work/ctest.log
  (cd "$src" && ctest --preset host -j4 -R "$driver_regex" >"$log" 2>&1) || true
  sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
    sed -E 's/^[[:space:]]+[0-9]+ - ([^ ]+).*/\1/'
}

echo "building $src ..."
build
if [ -n "$(failures)" ]; then
  echo "the driver tests fail without any fault planted; fix that first:" >&2
  failures >&2
  exit 2
fi

status=0
printf '\n%-22s %-8s %s\n' fault caught "by (driver tests, both image kinds)"
for m in io-write16-as-8 mmio-read32-low16 io-read16-next-port mmio-write32-dropped; do
  mutate "$m"
  build
  mapfile -t failed < <(failures)
  if ((${#failed[@]})); then
    printf '%-22s %-8s %s\n' "$m" yes "$(printf '%s, ' "${failed[@]:0:6}" | sed 's/, $//')$( ((${#failed[@]} > 6)) && echo " (+$((${#failed[@]} - 6)) more)")"
  else
    printf '%-22s %-8s %s\n' "$m" NO "-"
    status=1
  fi
done
cp "$pristine/HwAccessHost.cpp" "$pristine/HwAccessFirmware.cpp" "$src/support/hw/"
exit $status
