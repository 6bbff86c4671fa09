#!/usr/bin/env bash
# Builds kestrel with its test suite and runs every test; then the same suite
# under the sanitizers, the jobs on threads of their own under
# ThreadSanitizer, the valgrind replays and a short run of every fuzz target.
# Each stage runs with a TMPDIR of its own that must be empty when it passes.
# The last line sums up what passed.
set -euo pipefail
source "$(dirname "$0")/test-build.sh"
bash scripts/format.sh --check

build=build-test
test_build "$build" -DKESTREL_WERROR=ON
cmake --build "$build" -j "$jobs"

# Each stage's output is kept for the summary.
logs=$build/stage-logs
mkdir -p "$logs"
stage() {  # name command...
  local name=$1
  shift
  "$@" 2>&1 | tee "$logs/$name.log"
}
# "N tests" (and ", M skipped") from a ctest run's closing lines.
ctest_count() {
  local total skipped
  total=$(grep -oE 'tests failed out of [0-9]+' "$1" | tail -n 1 | grep -oE '[0-9]+$')
  skipped=$(grep -cE '\(Skipped\)$' "$1" || true)
  printf '%s tests' "${total:-0}"
  [ "$skipped" -eq 0 ] || printf ' (%s skipped)' "$skipped"
}

stage suite bash scripts/with-fresh-tmpdir.sh suite \
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# replay of the fuzz corpora under valgrind.
stage sanitize bash scripts/sanitize.sh
stage tsan bash scripts/tsan.sh
stage fuzz bash scripts/fuzz-smoke.sh

echo "test.sh passed: suite $(ctest_count "$logs/suite.log")," \
  "sanitizer suite $(ctest_count "$logs/sanitize.log")," \
  "thread sanitizer $(ctest_count "$logs/tsan.log")," \
  "valgrind $(grep -c '^memcheck: ' "$logs/sanitize.log") replays," \
  "fuzz $(grep -c '^== fuzz_' "$logs/fuzz.log") targets"
