#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (-fno-sanitize-recover=all: the first finding fails its test) in a build
# folder of its own and runs every test. Before the tests it checks that the
# build really is instrumented: the filter carries the sanitizers' checks,
# and the canary tests (a deliberate overflow of each kind) must be caught.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-sanitize
jobs=${JOBS:-$(nproc)}
memcheck=build-memcheck
log=$(bash scripts/test-log-path.sh "$build")
memcheck_log=$(bash scripts/test-log-path.sh "$memcheck")
trap 'bash scripts/test-log-path.sh --remove "$log"; bash scripts/test-log-path.sh --remove "$memcheck_log"' EXIT
# Warnings are the normal build's business (it has -Werror): under the
# sanitizers' instrumentation g++ 12 warns of uninitialised members inside the
# standard library's own headers.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON -DKESTREL_WERROR=OFF \
      -DKESTREL_SANITIZE=ON -DKESTREL_LOG_PATH="$log" >/dev/null
cmake --build "$build" -j "$jobs"

filter="$build/src/kestrelfilter"
symbols=$(nm "$filter")
for symbol in __asan_report_load __ubsan_handle; do
  if ! grep -q "$symbol" <<<"$symbols"; then
    echo "sanitize: $filter has no $symbol calls: the build is not instrumented" >&2
    exit 1
  fi
done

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
cmake -S . -B "$memcheck" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON \
      -DKESTREL_LOG_PATH="$memcheck_log" >/dev/null
cmake --build "$memcheck" -j "$jobs" --target fuzz_replay_test cut_stream_test
for test in tests/fuzz_replay/fuzz_replay_test tests/hostile/cut_stream_test; do
  echo "memcheck: $test"
  bash scripts/with-fresh-tmpdir.sh memcheck \
    valgrind -q --error-exitcode=1 "$memcheck/$test" --gtest_brief=1
done
