#!/usr/bin/env bash
# Builds kestrel with its test suite and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-test
jobs=$(nproc)
# The test filter logs outside the system's log directory, in a place that the
# lp user (who runs filters under the test's own cupsd) can reach whatever
# directory this checkout lies in.
logdir="${TMPDIR:-/tmp}/kestrel-test-log-$(printf '%s' "$PWD" | md5sum | cut -c1-12)"
mkdir -p "$logdir" && chmod 0755 "$logdir"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON -DKESTREL_WERROR=ON \
      -DKESTREL_LOG_PATH="$logdir/QRVN-TK51.log" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
