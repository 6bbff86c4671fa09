#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a fixed time on a scratch copy
# of its corpus in fuzz/corpus/. A crash, leak, timeout or out-of-memory in
# any target fails the run; its input is left in the build's artifact folder.
#
#   FUZZ_SECONDS  time per target (default 25)
#   FUZZ_FORK     parallel workers per target (default 1: none)
#   FUZZ_WORK     keep each target's grown corpus in FUZZ_WORK/<target>
#   FUZZ_TARGETS  the targets to run (default: all five)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-fuzz
seconds=${FUZZ_SECONDS:-25}
fork=${FUZZ_FORK:-1}
targets=${FUZZ_TARGETS:-raster settings page_size preview documents}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON \
      -DKESTREL_LOG_PATH="$(bash scripts/log-path.sh "$PWD/$build/log")" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' $targets)

# libcups allocates a line buffer of the header's cupsBytesPerLine (up to
# 4 GiB): beyond 64 MiB the allocator returns null, as a system without the
# memory would, and libcups refuses the page; nothing of the filter's own
# comes near (the targets refuse page buffers above 4 MiB). -malloc_limit_mb
# then only catches an allocation that got past that.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64:quarantine_size_mb=64:detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-fuzz.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

declare -A max_len=([raster]=16384 [settings]=8192 [page_size]=512 [preview]=4096 [documents]=16384)
artifacts="$PWD/$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
for t in $targets; do
  if [ -n "${FUZZ_WORK:-}" ]; then
    work="$FUZZ_WORK/$t"
  else
    work="$PWD/$build/fuzz-work/$t"
    rm -rf "$work"
  fi
  mkdir -p "$work"
  cp -n fuzz/corpus/$t/* "$work"/
  rm -f "$artifacts/$t"-*
  flags=(-max_total_time="$seconds" -dict="fuzz/dict/$t.dict" -max_len="${max_len[$t]}"
         -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=128 -print_final_stats=1
         -artifact_prefix="$artifacts/$t-")
  [ "$fork" -gt 1 ] && flags+=(-fork="$fork" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
  echo "== fuzz_$t: ${seconds}s, $fork worker(s)"
  status=0
  bash scripts/with-fresh-tmpdir.sh "fuzz_$t" \
    "./$build/fuzz/fuzz_$t" "${flags[@]}" "$work" >"$build/fuzz-$t.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|stat::|Done )|^#[0-9]+: cov' "$build/fuzz-$t.log" | tail -8 || true
  if [ "$status" -ne 0 ] || ls "$artifacts/$t"-* >/dev/null 2>&1; then
    echo "fuzz_$t FAILED (status $status); log: $build/fuzz-$t.log"
    grep -E 'ERROR|SUMMARY|runtime error|TMPDIR' "$build/fuzz-$t.log" | head -5 || true
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz smoke: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz smoke: all targets clean"
