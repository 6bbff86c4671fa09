# Sourced first by the scripts that build and run the test suite: goes to
# the top of the checkout, installs the packages that are missing (a user who
# cannot is told what root must run, and the script stops there), and sets
# `jobs`, the build's and ctest's parallel jobs (JOBS, else one a processor).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

# test_build BUILD CMAKE_OPTION...: configures the build folder BUILD for the
# tests (RelWithDebInfo, the tests on, the filter's log outside the system's
# log directory: see test-log-path.sh). Every log directory made so goes when
# the sourcing script ends, passed or not.
test_logs=()
test_build() {
  local build=$1 log
  shift
  log=$(bash scripts/test-log-path.sh "$build")
  test_logs+=("$log")
  trap 'for test_log in "${test_logs[@]}"; do bash scripts/test-log-path.sh --remove "$test_log"; done' EXIT
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON \
        -DKESTREL_LOG_PATH="$log" "$@" >/dev/null
}

# require_calls NAME FILE SYMBOL...: fails, for the stage NAME, unless FILE
# calls every SYMBOL: the build really is instrumented.
require_calls() {
  local name=$1 file=$2 symbols symbol
  shift 2
  symbols=$(nm "$file")
  for symbol in "$@"; do
    if ! grep -q "$symbol" <<<"$symbols"; then
      echo "$name: $file has no $symbol calls: the build is not instrumented" >&2
      exit 1
    fi
  done
}
