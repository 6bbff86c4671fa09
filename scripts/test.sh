#!/usr/bin/env bash
# Builds kestrel with its test suite and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/format.sh --check

build=build-test
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON -DKESTREL_WERROR=ON \
      -DKESTREL_LOG_PATH="$(bash scripts/test-log-path.sh "$build")" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# replay of the fuzz corpora under valgrind, and a short run of every fuzz target.
bash scripts/sanitize.sh
bash scripts/fuzz-smoke.sh
