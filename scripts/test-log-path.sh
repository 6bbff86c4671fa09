#!/usr/bin/env bash
# Prints the log path for a test build named $1: outside the system's log
# directory, in a place that the lp user (who runs filters under the tests'
# own cupsd) can reach, whatever directory this checkout lies in.
#
# With --remove LOG (a path it printed), removes that log's directory, and the
# checkout's directory above it once no build's log is left there. The tests
# make the directories again when they are missing.
set -euo pipefail
if [ "${1:-}" = --remove ]; then
  dir=$(dirname "${2:-}")
  case $dir in
    */kestrel-test-log-*/*) ;;
    *) echo "test-log-path.sh: not a test log: ${2:-}" >&2; exit 1 ;;
  esac
  rm -rf "$dir"
  rmdir "$(dirname "$dir")" 2>/dev/null || true
  exit 0
fi
dir="${TMPDIR:-/tmp}/kestrel-test-log-$(printf '%s' "$PWD" | md5sum | cut -c1-12)/$1"
mkdir -p "$dir"
chmod 0755 "$(dirname "$dir")" "$dir"
bash "$(dirname "$0")/log-path.sh" "$dir"
