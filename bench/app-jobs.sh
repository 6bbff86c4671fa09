#!/usr/bin/env bash
# Builds the printer application and kestrel-bench-app-jobs and prints the
# jobs per second that clients sending small PWG raster labels back to back,
# each to a printer of its own, get from it: overall and in windows of the
# run, with the latency of a Print-Job and the server's CPU per job.
#
# Environment: BUILD (build directory, default build-bench), CLIENTS (clients
# and printers, default 8), RUN_SECONDS (default 20), WINDOW (seconds a
# window, default 5), APP (another build's kestrel-printer-app to measure
# instead, e.g. an older one).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-bench}
app=${APP:-$build/src/printer_app/kestrel-printer-app}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_BENCH=ON \
      -DKESTREL_LOG_PATH="$(bash scripts/log-path.sh "$PWD/$build/log")" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrel-printer-app kestrel-bench-app-jobs >/dev/null

"$build/bench/kestrel-bench-app-jobs" --app "$app" --ppd ppd/kestrel-tk51.ppd \
  --clients "${CLIENTS:-8}" --seconds "${RUN_SECONDS:-20}" --window "${WINDOW:-5}" \
  --label "$app"
