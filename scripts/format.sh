#!/usr/bin/env bash
# Formats the C++ sources with clang-format 19 (.clang-format); with --check,
# only lists the files that are not formatted and fails if there are any.
# One version formats on every release: clang-formats of other versions lay
# out some code differently (Debian 12's default clang-format is 14, Debian
# 13's is 19), and Debian 12 and 13 both have clang-format-19.
set -euo pipefail
cd "$(dirname "$0")/.."
version=19
tool=
for candidate in "clang-format-$version" clang-format; do
  if command -v "$candidate" >/dev/null &&
    [[ "$("$candidate" --version)" =~ version\ $version\. ]]; then
    tool=$candidate
    break
  fi
done
if [ -z "$tool" ]; then
  {
    echo "scripts/format.sh needs clang-format $version, the version the sources are formatted with."
    echo "It is the Debian package clang-format-$version (on Debian 12 and 13); scripts/install-deps.sh"
    echo "installs it (as root: bash scripts/install-deps.sh)."
  } >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  unformatted=()
  for f in "${files[@]}"; do
    "$tool" --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if [ ${#unformatted[@]} -gt 0 ]; then
    printf "not formatted by clang-format $version (run scripts/format.sh): %s\n" "${unformatted[@]}" >&2
    exit 1
  fi
else
  "$tool" -i "${files[@]}"
fi
