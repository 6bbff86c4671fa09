#!/usr/bin/env bash
# Prints the log path for a test build named $1: outside the system's log
# directory, in a place that the lp user (who runs filters under the tests'
# own cupsd) can reach, whatever directory this checkout lies in.
set -euo pipefail
dir="${TMPDIR:-/tmp}/kestrel-test-log-$(printf '%s' "$PWD" | md5sum | cut -c1-12)/$1"
mkdir -p "$dir"
chmod 0755 "$(dirname "$dir")" "$dir"
bash "$(dirname "$0")/log-path.sh" "$dir"
