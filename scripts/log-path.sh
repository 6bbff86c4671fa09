#!/usr/bin/env bash
# Prints the path of the filter's diagnostic log in directory $1 (made if
# missing), under the log's file name as CMakeLists.txt sets it.
set -euo pipefail
root="$(dirname "$0")/.."
name=$(sed -n 's/^set(KESTREL_LOG_NAME "\([^"]*\)")$/\1/p' "$root/CMakeLists.txt")
[ -n "$name" ] || { echo "log-path.sh: no KESTREL_LOG_NAME in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$1"
printf '%s/%s\n' "$1" "$name"
