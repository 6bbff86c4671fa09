#!/usr/bin/env bash
# Builds the printer application and kestrel-bench-app-jobs and measures the
# application beside LPrint (Debian's lprint, a PAPPL printer application for
# label printers, its ZPL 2-inch 203 dpi driver on a file: device), one after
# the other on the same machine, 8 clients each on a printer of its own:
#  1. small PWG raster labels for RUN_SECONDS: jobs per second, Print-Job
#     latency, server CPU per job;
#  2. PNG labels and 3. mixed jobs (PWG, PNG, JPEG in turn), JOBS jobs each
#     in windows of 1,000: CPU per job of the server and the renderers it
#     started, jobs per second and resident memory after the first 1,000 and
#     after JOBS - 1,000 jobs;
# then the ratios against the targets. Installs lprint when it is missing
# (scripts/install-deps.sh --bench).
#
# Environment: BUILD (build directory, default build-bench), CLIENTS
# (default 8), DEPTH (the jobs each client keeps queued on its printer,
# default 2), LPRINT_DEPTH (the same for LPrint, default 1: its PAPPL crashes
# with two), RUN_SECONDS (default 60), JOBS (default 21000), APP (another
# build's kestrel-printer-app to measure instead), ONLY_KESTREL=1 (leave
# LPrint out).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-bench}
app=${APP:-$build/src/printer_app/kestrel-printer-app}
clients=${CLIENTS:-8}
depth=${DEPTH:-2}
lprint_depth=${LPRINT_DEPTH:-1}
seconds=${RUN_SECONDS:-60}
jobs=${JOBS:-21000}

bash scripts/install-deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_BENCH=ON \
      -DKESTREL_LOG_PATH="$(bash scripts/log-path.sh "$PWD/$build/log")" >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target kestrel-printer-app kestrel-render kestrel-bench-app-jobs >/dev/null

bench=$build/bench/kestrel-bench-app-jobs
kestrel=(--app "$app" --ppd ppd/kestrel-tk51.ppd --renderer "$build/src/documents/kestrel-render"
         --depth "$depth")
lprint=(--lprint "$(command -v lprint)" --depth "$lprint_depth")
out=$(mktemp)
trap 'rm -f "$out"' EXIT

run() {  # name peer-options... -- run-options...
  local name=$1
  shift
  # A run that fails (the server died: see the README) leaves the others.
  "$bench" --clients "$clients" --label "$name" "$@" | tee -a "$out" ||
    echo "== $name: the run failed"
  echo
}

for peer in kestrel lprint; do
  [[ $peer == lprint && -n "${ONLY_KESTREL:-}" ]] && continue
  declare -n options=$peer
  run "$peer pwg" "${options[@]}" --document pwg --seconds "$seconds" --window $((seconds / 6))
  run "$peer png" "${options[@]}" --document png --jobs "$jobs" --window-jobs 1000
  run "$peer mixed" "${options[@]}" --document mixed --jobs "$jobs" --window-jobs 1000
done

# The targets, from the figures lines.
awk '
  /^== / { name = $2 " " $3; sub(":", "", name) }
  /^figures:/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); f[name, kv[1]] = kv[2] } }
  function ratio(a, b) { return b > 0 ? a / b : 0 }
  END {
    print "== targets"
    printf "PWG jobs/s, kestrel / LPrint: %.1f x (at least 10 x); kestrel p99 %.1f ms (under 50)\n",
      ratio(f["kestrel pwg", "jobs_per_s"], f["lprint pwg", "jobs_per_s"]), f["kestrel pwg", "p99_ms"]
    printf "PNG CPU per job with the renderer, kestrel / LPrint: %.3f / %.3f ms = %.2f x (at most 1.5 x)\n",
      f["kestrel png", "cpu_ms"], f["lprint png", "cpu_ms"],
      ratio(f["kestrel png", "cpu_ms"], f["lprint png", "cpu_ms"])
    printf "PNG jobs/s after %s jobs / after %s: %.1f / %.1f = %.2f (at least 0.9)\n",
      f["kestrel png", "at_last"], f["kestrel png", "at"], f["kestrel png", "rate_last"],
      f["kestrel png", "rate_at"], ratio(f["kestrel png", "rate_last"], f["kestrel png", "rate_at"])
    printf "server memory after %s mixed jobs / after %s: %.1f / %.1f MB = %.2f (at most 1.2)\n",
      f["kestrel mixed", "at_last"], f["kestrel mixed", "at"], f["kestrel mixed", "rss_last"],
      f["kestrel mixed", "rss_at"], ratio(f["kestrel mixed", "rss_last"], f["kestrel mixed", "rss_at"])
    printf "LPrint: memory after %s mixed jobs / after %s: %.1f / %.1f MB\n",
      f["lprint mixed", "at_last"], f["lprint mixed", "at"], f["lprint mixed", "rss_last"],
      f["lprint mixed", "rss_at"]
  }' "$out"
