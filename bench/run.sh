#!/usr/bin/env bash
# Builds the benchmarks, writes the fixtures, and prints
#  1. for every fixture (uncompressed and compressed) and halftone mode, the
#     filter against the floor: median ratios of CPU and wall time with their
#     ranges, and the filter's peak resident memory against its bound;
#  2. the stage microbenchmarks on the receipt's picture beside the floor read
#     of the same run;
#  3. the printer application beside LPrint: small PWG label jobs, PNG
#     labels and mixed jobs (bench/app-jobs.sh, which runs it alone and
#     installs LPrint).
#
# Environment: RUNS (pairs of runs per line, default 5), BUILD (build
# directory, default build-bench), CPUS (a taskset CPU list to pin every run
# to, e.g. 3 or 2-3; default none), ONLY (a pattern: measure only the lines
# whose label matches it, e.g. receipt), FILTER and STAGES (another build's
# kestrelfilter and kestrel-bench-stages to measure instead, e.g. an older
# one, against the same floor and fixtures).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
build=${BUILD:-build-bench}
only=${ONLY:-}
filter=${FILTER:-$build/src/kestrelfilter}
stages=${STAGES:-$build/bench/kestrel-bench-stages}
pin=()
[[ -n "${CPUS:-}" ]] && pin=(taskset -c "$CPUS")

bash scripts/install-deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_BENCH=ON \
      -DKESTREL_LOG_PATH="$(bash scripts/log-path.sh "$PWD/$build/log")" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
mkdir -p "$build/log"

fixtures=$build/bench-fixtures
generator=$build/bench/kestrel-bench-fixtures
if [[ ! -f $fixtures/labels-z.ras || $generator -nt $fixtures/labels-z.ras ]]; then
  mkdir -p "$fixtures"
  "$generator" "$fixtures"
fi

measure() {  # label fixture options cpu-target [--turned]
  local label=$1 fixture=$2 options=$3 target=$4
  shift 4
  [[ -n "$only" && ! "$label" =~ $only ]] && return 0
  "${pin[@]}" "$build/bench/kestrel-bench-measure" --runs "$runs" --label "$label" \
    --filter "$filter" --floor "$build/bench/kestrel-bench-floor" \
    --fixture "$fixtures/$fixture" --options "$options" --cpu-target "$target" "$@"
}

receipt_paper=PageSize=w204h35433  # 72 x 12,500 mm: the receipt and the photo fit exactly
label_paper=PageSize=w295h434      # 104 x 153 mm
turned_paper=PageSize=w35433h204   # the receipt turned a quarter fits exactly

echo "== filter / floor, median [range] of $runs runs each; target: the CPU ratio at most"
for name in receipt photo labels; do
  paper=$receipt_paper
  [[ $name == labels ]] && paper=$label_paper
  for suffix in "" -z; do
    for mode in 0 1 2 3 4; do
      # The targets are set on the receipt: 0.75 for modes 0-3 and 2.0 for
      # mode 4 uncompressed, 1.1 for modes 0-3 compressed.
      target=-
      if [[ $name == receipt ]]; then
        if [[ -z $suffix ]]; then
          target=$([[ $mode == 4 ]] && echo 2.0 || echo 0.75)
        elif [[ $mode != 4 ]]; then
          target=1.1
        fi
      fi
      measure "$name$suffix mode $mode" "$name$suffix.ras" "PrintMode=$mode $paper" "$target"
    done
  done
done
for mode in 0 4; do
  measure "receipt turned mode $mode" receipt.ras "PrintMode=$mode Rotate=2 $turned_paper" - \
    --turned
done

if [[ -z "$only" || "stages" =~ $only ]]; then
  echo
  reps=$(( runs < 2 ? 2 : runs ))  # a median needs repetitions
  echo "== stages on the receipt's picture (576 x 100,000), CPU ms per page, $reps repetitions"
  "${pin[@]}" "$stages" "$fixtures/receipt.ras" \
      --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
      --benchmark_format=csv 2>/dev/null |
    awk -F, '
      /^"/ {
        name = $1; gsub(/"/, "", name)
        n = split(name, part, "_"); stat = part[n]
        stage = substr(name, 1, length(name) - length(stat) - 1)
        if (!(stage in seen)) { seen[stage] = 1; order[++count] = stage }
        cpu[stage, stat] = $4
      }
      END {
        floor = cpu["Floor/read_rows", "median"]
        printf "%-20s %9s %19s %9s\n", "stage", "median", "range", "x floor"
        for (i = 1; i <= count; i++) {
          s = order[i]
          printf "%-20s %9.1f  [%7.1f - %7.1f] %8.2fx\n", s, cpu[s, "median"], cpu[s, "min"],
                 cpu[s, "max"], cpu[s, "median"] / floor
        }
        print "targets: Rotate90, SavePaper/mask15 and Resize/half at most 0.30x the floor"
      }'
fi

[[ -n "$only" && ! "app jobs" =~ $only ]] && exit 0
echo
BUILD=$build bash bench/app-jobs.sh
