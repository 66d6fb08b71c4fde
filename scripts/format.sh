#!/usr/bin/env bash
# Formats C and C++ sources with the repository's .clang-format.
#
#   scripts/format.sh              every tracked source file
#   scripts/format.sh FILE...      only these files
#   scripts/format.sh --changed    only lines changed against main (git clang-format)
#   scripts/format.sh --check      list the files that are not formatted; exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi

sources() { git ls-files '*.c' '*.cpp' '*.h' '*.hpp'; }

case "${1:-}" in
  --changed)
    exec git clang-format --quiet main -- $(sources)
    ;;
  --check)
    bad=0
    while read -r f; do
      if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "$f"
        bad=1
      fi
    done < <(sources)
    exit $bad
    ;;
  "")
    sources | xargs clang-format -i
    ;;
  *)
    clang-format -i "$@"
    ;;
esac
