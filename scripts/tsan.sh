#!/usr/bin/env bash
# Builds the tests that run jobs on threads of their own with ThreadSanitizer
# in a build folder of its own and runs them: a data race between two jobs
# (shared log, cancellation, allocation seam or buffers) fails the run.
set -euo pipefail
source "$(dirname "$0")/test-build.sh"

build=build-tsan
test_build "$build" -DKESTREL_WERROR=OFF -DKESTREL_TSAN=ON
cmake --build "$build" -j "$jobs" --target two_jobs_test tsan_canary

require_calls tsan "$build/tests/pipeline/two_jobs_test" __tsan_read
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
bash scripts/with-fresh-tmpdir.sh tsan ctest --test-dir "$build" --output-on-failure -R '^(TwoJobs|TsanCanary)\.'
