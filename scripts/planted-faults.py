#!/usr/bin/env python3
"""Plants driver faults one at a time and shows which checks catch each.

    scripts/planted-faults.sh [--fuzz-seconds N] [--only NAME]...

The work tree (committed and uncommitted files) is copied once to
build/planted/tree and built there (host, host-asan and fuzz presets). For each
fault below, its one edit is made to that copy, the copy is rebuilt, and these
checks run on it:

  tests       every host test on both kinds of image (ctest --preset host),
              but the fault sweeps
  asan        the same under ASan + UBSan (ctest --preset host-asan)
  sweep       the fault sweep of the fault's scenario (host-asan, every point)
  fuzz        the fault's fuzz target for a short run from the checked-in corpus

The edit is then undone before the next fault. A fault is caught when at least
one check fails with it planted; the table at the end says which did, and the
exit status is 0 only when every fault was caught. Checks are first run once
on the unchanged copy: a check that fails there would catch every fault and
prove nothing, so the script stops.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREE = os.path.join(ROOT, "build", "planted", "tree")


class Fault:
    def __init__(self, name, driver, file, old, new, why, sweep=None, fuzz=None):
        self.name, self.driver, self.file = name, driver, file
        self.old, self.new, self.why = old, new, why
        self.sweep, self.fuzz = sweep, fuzz


# Each fault is one plausible mistake in a driver: the text it replaces must
# occur exactly once in the file.
FAULTS = [
    Fault("persisted-list-deleted", "MgmtAlert", "mgmt_alert/AsfDeferred.cpp",
          "  if (Status == EFI_NOT_FOUND) {\n    WritePersisted(KeptSize, Stored);",
          "  if (EFI_ERROR(Status)) {\n    WritePersisted(0, NULL);",
          "the resend deletes the whole stored list when reading it again fails",
          sweep="persisted-error-reboot", fuzz="persisted_errors"),
    Fault("boot-options-length-trusted", "MgmtAlert", "mgmt_alert/AsfMessages.cpp",
          "  UINTN Length = sizeof Reply;\n\n  if (gSmbusHc == NULL) return EFI_UNSUPPORTED;",
          "  UINTN Length = 255;\n\n  if (gSmbusHc == NULL) return EFI_UNSUPPORTED;",
          "Get Boot Options offers the controller 255 bytes of a 13-byte buffer",
          sweep="remote-hard-disk-boot", fuzz="smbus_replies"),
    Fault("nic-lock-not-released", "MgmtAlert", "mgmt_alert/NicAccess.cpp",
          "VOID NicReleaseLock(VOID) { MmioWrite32(mNicWindowBase + WIN_LOCK_GRANT, LOCK_RELEASE); }",
          "VOID NicReleaseLock(VOID) {}",
          "the network controller's hardware lock is never released",
          sweep="asf-disabled-nic", fuzz="nic_nvram"),
    Fault("register-table-off-by-one", "CardBridge", "card_bridge/CardReaderProgram.cpp",
          "  for (UINTN Index = 0; Index < Count; Index++) {\n    CONST CARD_READER_REGISTER *Row = &Table[Index];",
          "  for (UINTN Index = 0; Index <= Count; Index++) {\n    CONST CARD_READER_REGISTER *Row = &Table[Index];",
          "the register table walk programs one row past its end",
          sweep="card-reader-1394", fuzz="system_tag"),
    Fault("auxiliary-status-ignored", "TpmCompat", "tpm_compat/TcgLegacyInstall.cpp",
          "  Status = LoadRuntimeCopy(&gTcgAuxiliaryFileGuid, 0, &Auxiliary, &AuxiliarySize);\n"
          "  if (EFI_ERROR(Status)) return Status;",
          "  Status = LoadRuntimeCopy(&gTcgAuxiliaryFileGuid, 0, &Auxiliary, &AuxiliarySize);",
          "a failed load of the auxiliary TCG image is not noticed",
          sweep="legacy-tcg-services", fuzz="fv_images"),
    Fault("entry-slot-unbounded", "TpmCompat", "tpm_compat/TcgLegacyInstall.cpp",
          "  if (Slot > Size16 - sizeof(UINT32)) return EFI_LOAD_ERROR;\n",
          "",
          "the 16-bit image's entry slot offset is trusted without a bound",
          sweep="legacy-tcg-services", fuzz="fv_images"),
    Fault("in-smm-status-ignored", "PanelSwitch", "support/lib/SmmDriverStart.cpp",
          "  Status = gSmmBase->InSmm(gSmmBase, &InSmm);\n  if (EFI_ERROR(Status)) return Status;",
          "  Status = gSmmBase->InSmm(gSmmBase, &InSmm);",
          "a failed InSmm query is taken as an answer",
          sweep=None, fuzz="device_paths"),
]


def run(cmd, log, env=None, timeout=None):
    """Runs cmd in the scratch tree; True when it exits 0. Output goes to log."""
    with open(log, "a") as out:
        out.write("$ " + " ".join(cmd) + "\n")
        out.flush()
        try:
            r = subprocess.run(cmd, cwd=TREE, stdout=out, stderr=subprocess.STDOUT,
                               env=env, timeout=timeout)
        except subprocess.TimeoutExpired:
            out.write("(timed out)\n")
            return False
        return r.returncode == 0


def copy_tree():
    # Every file git knows or would add, as it is in the work tree now.
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=ROOT, check=True, capture_output=True).stdout.split(b"\0")
    for f in files:
        if not f:
            continue
        src = os.path.join(ROOT, f.decode())
        dst = os.path.join(TREE, f.decode())
        if not os.path.isfile(src):
            continue  # listed but deleted in the work tree
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if not os.path.exists(dst) or open(src, "rb").read() != open(dst, "rb").read():
            shutil.copy2(src, dst)


def checks(fault, fuzz_seconds, logdir, label, which=("tests", "asan", "sweep", "fuzz")):
    """Runs the checks of a fault named in `which`; returns {check: passed}."""
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    log = os.path.join(logdir, label + ".log")
    result = {}
    if "tests" in which:
        result["tests"] = run(["ctest", "--preset", "host", "-j4", "--timeout", "600", "-E", "^fault-sweep"], log, env)
    if "asan" in which:
        result["asan"] = run(["ctest", "--preset", "host-asan", "-j4", "--timeout", "600", "-E", "^fault-sweep"], log,
                             env)
    if fault.sweep and "sweep" in which:
        result["sweep"] = run(["build/host-asan/bin/fault_sweep", "scenarios/%s.json" % fault.sweep], log, env)
    if fault.fuzz and fuzz_seconds > 0 and "fuzz" in which:
        fenv = dict(env, FWSIM_IMAGE_DIR=os.path.join(TREE, "build/fuzz/images"))
        corpus = os.path.join(TREE, "build/planted/corpus", fault.fuzz)
        shutil.rmtree(corpus, ignore_errors=True)
        os.makedirs(corpus)
        args = ["build/fuzz/bin/fuzz_" + fault.fuzz, corpus, "tests/fuzz/corpus/" + fault.fuzz,
                "-max_total_time=%d" % fuzz_seconds, "-artifact_prefix=build/planted/"]
        opts = os.path.join(TREE, "tests/fuzz/targets", fault.fuzz + ".options")
        if os.path.exists(opts):
            for line in open(opts):
                line = line.strip()
                if "=" in line and not line.startswith(("#", "[")):
                    k, v = (x.strip() for x in line.split("=", 1))
                    args.append("-%s=%s" % (k, v))
        result["fuzz"] = run(args, log, fenv, timeout=fuzz_seconds + 300)
    return result


def build(logdir, label, fuzz):
    log = os.path.join(logdir, label + ".log")
    ok = True
    for preset in ("host", "host-asan") + (("fuzz",) if fuzz else ()):
        if not os.path.exists(os.path.join(TREE, "build", preset, "build.ninja")):
            ok = ok and run(["cmake", "--preset", preset], log)
        ok = ok and run(["cmake", "--build", "--preset", preset, "-j4"], log)  # a shared machine
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fuzz-seconds", type=int, default=60, help="0: no fuzz build and no fuzz check")
    ap.add_argument("--only", action="append", default=[])
    a = ap.parse_args()
    faults = [f for f in FAULTS if not a.only or f.name in a.only]
    if a.only and len(faults) != len(a.only):
        sys.exit("planted-faults: no fault named %s" % ", ".join(set(a.only) - {f.name for f in FAULTS}))

    os.makedirs(TREE, exist_ok=True)
    copy_tree()
    logdir = os.path.join(ROOT, "build", "planted", "logs")
    shutil.rmtree(logdir, ignore_errors=True)
    os.makedirs(logdir)

    print("planted-faults: building the unchanged copy in %s" % TREE, flush=True)
    if not build(logdir, "unchanged", a.fuzz_seconds > 0):
        sys.exit("planted-faults: the unchanged copy does not build (build/planted/logs/unchanged.log)")
    # Every check must pass without a fault, or it proves nothing: the test
    # suites once, each sweep and fuzz target the faults name once.
    done = set()
    for f in faults:
        which = [c for c in ("tests", "asan") if c not in done]
        which += [c for c, key in (("sweep", ("sweep", f.sweep)), ("fuzz", ("fuzz", f.fuzz))) if key not in done]
        clean = checks(f, a.fuzz_seconds, logdir, "unchanged", which)
        done.update({"tests", "asan", ("sweep", f.sweep), ("fuzz", f.fuzz)})
        bad = [c for c, ok in clean.items() if not ok]
        if bad:
            sys.exit("planted-faults: without a fault, %s already fails (%s; build/planted/logs/unchanged.log)"
                     % (", ".join(bad), f.name))

    rows = []
    for f in faults:
        path = os.path.join(TREE, f.file)
        original = open(path).read()
        if original.count(f.old) != 1:
            rows.append((f, None, "the text to replace is not in %s once" % f.file))
            continue
        start = time.time()
        try:
            open(path, "w").write(original.replace(f.old, f.new))
            print("planted-faults: %s (%s): %s" % (f.name, f.driver, f.why), flush=True)
            if not build(logdir, f.name, a.fuzz_seconds > 0):
                rows.append((f, None, "does not build (build/planted/logs/%s.log)" % f.name))
                continue
            result = checks(f, a.fuzz_seconds, logdir, f.name)
            rows.append((f, result, "%.0f s" % (time.time() - start)))
        finally:
            open(path, "w").write(original)

    names = ["tests", "asan", "sweep", "fuzz"]
    print()
    print("| fault | driver | " + " | ".join(names) + " | caught |")
    print("|---|---|" + "---|" * len(names) + "---|")
    missed = 0
    for f, result, note in rows:
        if result is None:
            missed += 1
            print("| %s | %s | %s | no: %s |" % (f.name, f.driver, " | ".join("-" for _ in names), note))
            continue
        cells = []
        for n in names:
            cells.append("-" if n not in result else ("passed" if result[n] else "**failed**"))
        caught = [n for n in names if n in result and not result[n]]
        missed += not caught
        print("| %s | %s | %s | %s |" % (f.name, f.driver, " | ".join(cells),
                                          ("yes: " + ", ".join(caught)) if caught else "NO"))
    print("\n%d planted, %d caught, %d missed (logs in build/planted/logs/)" % (len(rows), len(rows) - missed, missed))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
