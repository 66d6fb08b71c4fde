#!/usr/bin/env python3
"""Checks the tree's layout rules and names each file that breaks one.

    scripts/check-layout.py        (ctest: layout.check)

- The runner's generic code (tools/fwsim/ outside tools/fwsim/models/) includes
  no device model: what it knows of a model comes from the model's ModelSpec
  (models/Model.h, the one header of tools/fwsim/models/ it may include).
- The emulator's core (emulator/src/, emulator/include/) includes nothing from
  emulator/models/.
- A model header is included by a path that names its folder ("models/X.h")
  everywhere but beside it, and no name is in both model folders, so that
  "models/X.h" means one file.
- No two C or C++ sources the build compiles share a file name.
- No file under tools/ or emulator/src/ is over 400 lines, unless it is one
  table (listed in TABLES below, with the reason).
Exit status 1 when anything is reported.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_LINES = 400
# Files over MAX_LINES that are one table each: path -> why it stays whole.
TABLES = {}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def tracked(*patterns):
    out = subprocess.run(["git", "ls-files", "--", *patterns], cwd=ROOT, check=True, capture_output=True, text=True)
    return [p for p in out.stdout.splitlines() if os.path.exists(os.path.join(ROOT, p))]


def includes(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def main():
    problems = []
    sources = tracked("*.c", "*.cpp", "*.h", "*.hpp")
    emulator_models = {os.path.basename(p) for p in sources if p.startswith("emulator/models/") and p.endswith(".h")}
    runner_models = {os.path.basename(p) for p in sources if p.startswith("tools/fwsim/models/") and p.endswith(".h")}

    for name in sorted(emulator_models & runner_models):
        problems.append(f"emulator/models/{name} and tools/fwsim/models/{name}: one name in both model folders")

    for path in sources:
        folder = os.path.dirname(path)
        for inc in includes(path):
            base = os.path.basename(inc)
            generic_runner = path.startswith("tools/fwsim/") and not path.startswith("tools/fwsim/models/")
            if generic_runner and inc.startswith("models/") and inc != "models/Model.h":
                problems.append(f'{path}: generic runner code includes the model header "{inc}"')
            if path.startswith(("emulator/src/", "emulator/include/")) and (
                    inc.startswith("models/") or "emulator/models/" in inc):
                problems.append(f'{path}: the emulator core includes "{inc}" from emulator/models/')
            if "/" not in inc:
                for models_dir, names in (("emulator/models", emulator_models), ("tools/fwsim/models", runner_models)):
                    if base in names and folder != models_dir:
                        problems.append(f'{path}: includes "{inc}" without its folder (models/{base})')

    compiled = {}
    for path in tracked("*.c", "*.cpp"):
        compiled.setdefault(os.path.basename(path), []).append(path)
    for name, paths in sorted(compiled.items()):
        if len(paths) > 1:
            problems.append(f"{name}: compiled from {len(paths)} files: " + ", ".join(paths))

    for path in tracked("tools/*", "emulator/src/*"):
        full = os.path.join(ROOT, path)
        try:
            with open(full, encoding="utf-8") as f:
                lines = sum(1 for _ in f)
        except UnicodeDecodeError:
            continue  # not text
        if lines > MAX_LINES and path not in TABLES:
            problems.append(f"{path}: {lines} lines (over {MAX_LINES}; split it by concern)")

    for p in problems:
        print("layout:", p)
    if problems:
        print(f"layout: {len(problems)} problem(s)")
        return 1
    print("layout: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
