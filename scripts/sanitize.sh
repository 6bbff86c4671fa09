#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (-fno-sanitize-recover=all: the first finding fails its test) in a build
# folder of its own and runs every test. Before the tests it checks that the
# build really is instrumented: the filter carries the sanitizers' checks,
# and the canary tests (a deliberate overflow of each kind) must be caught.
set -euo pipefail
source "$(dirname "$0")/test-build.sh"

build=build-sanitize
# Warnings are the normal build's business (it has -Werror): under the
# sanitizers' instrumentation g++ 12 warns of uninitialised members inside the
# standard library's own headers.
test_build "$build" -DKESTREL_WERROR=OFF -DKESTREL_SANITIZE=ON
cmake --build "$build" -j "$jobs"
require_calls sanitize "$build/src/kestrelfilter" __asan_report_load __ubsan_handle

# Allocations the system would refuse come back null (the page memory treats
# that as any failed allocation) instead of stopping the test; libcups's own
# leaks are suppressed, the filter's are not.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/with-fresh-tmpdir.sh sanitize ctest --test-dir "$build" --output-on-failure -j "$jobs"

# Uninitialised memory is beyond AddressSanitizer: valgrind's memcheck runs
# the corpus replay (whose sink hands every printer byte to write(2)) and the
# cut streams (whose decoder looks at every printed row) on a build without
# sanitizers, and fails on any byte that was never written.
memcheck=build-memcheck
test_build "$memcheck"
cmake --build "$memcheck" -j "$jobs" --target fuzz_replay_test cut_stream_test
for test in tests/fuzz_replay/fuzz_replay_test tests/hostile/cut_stream_test; do
  echo "memcheck: $test"
  bash scripts/with-fresh-tmpdir.sh memcheck \
    valgrind -q --error-exitcode=1 "$memcheck/$test" --gtest_brief=1
done
