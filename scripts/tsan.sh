#!/usr/bin/env bash
# Builds the tests that run jobs on threads of their own with ThreadSanitizer
# in a build folder of its own and runs them: a data race between two jobs
# (shared log, cancellation, allocation seam or buffers) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-tsan
jobs=${JOBS:-$(nproc)}
log=$(bash scripts/test-log-path.sh "$build")
trap 'bash scripts/test-log-path.sh --remove "$log"' EXIT
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON -DKESTREL_WERROR=OFF \
      -DKESTREL_TSAN=ON -DKESTREL_LOG_PATH="$log" >/dev/null
cmake --build "$build" -j "$jobs" --target two_jobs_test tsan_canary

test="$build/tests/pipeline/two_jobs_test"
symbols=$(nm "$test")
if ! grep -q __tsan_read <<<"$symbols"; then
  echo "tsan: $test has no __tsan_read calls: the build is not instrumented" >&2
  exit 1
fi
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
bash scripts/with-fresh-tmpdir.sh tsan ctest --test-dir "$build" --output-on-failure -R '^(TwoJobs|TsanCanary)\.'
