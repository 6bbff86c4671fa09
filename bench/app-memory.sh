#!/usr/bin/env bash
# What printing one tall PWG raster page adds to the printer application's
# resident memory: a page of 80 x 2,000 mm (640 x 16,000 dots, 10 MB of grey),
# on continuous paper without trimming, in each halftone mode
# (kestrel-print-mode), each page on a server started for it. Before the page
# the server prints a small label in the same mode, so that its job thread,
# arenas and libraries are in place; then its peak resident size is reset
# (/proc/PID/clear_refs) and the figure is the peak during the tall page less
# the resident size just before it. TRIM=1 prints with the printer's default
# trimming of the top and bottom margins, which streams as well.
#
# Environment: BUILD (build directory, default build-bench), APP (another
# build's kestrel-printer-app to measure instead), RUNS (pages per mode,
# default 3; the median is printed).
set -euo pipefail
[[ -n ${TRACE:-} ]] && set -x
cd "$(dirname "$0")/.."

build=${BUILD:-build-bench}
runs=${RUNS:-3}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_BENCH=ON \
      -DKESTREL_LOG_PATH="$(bash scripts/log-path.sh "$PWD/$build/log")" >/dev/null
cmake --build "$build" -j 6 --target kestrel-printer-app kestrel-render kestrel-rastergen >/dev/null
app=${APP:-$build/src/printer_app/kestrel-printer-app}
rastergen=$build/tools/rastergen/kestrel-rastergen

dir=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
[[ -n ${KEEP:-} ]] && trap - EXIT
mkdir -p "$dir/spool" "$dir/sock" "$dir/dev"
export SNAP_COMMON=$dir/sock TMPDIR=$dir/sock

"$rastergen" --pwg --sample 640x16000 "$dir/tall.pwg"
"$rastergen" --pwg --sample 640x240 "$dir/small.pwg"

# Starts a server of its own with one printer.
start() {
  local port
  rm -rf "${dir:?}/spool" "$dir/app.state" && mkdir "$dir/spool"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$app" server -o server-port="$port" -o listen-hostname=127.0.0.1 \
    -o spool-directory="$dir/spool" -o log-file="$dir/app.log" -o log-level="${LOG_LEVEL:-warn}" \
    -o state-file="$dir/app.state" -o ppd-file=ppd/kestrel-tk51.ppd \
    -o document-renderer="$build/src/documents/kestrel-render" >"$dir/app.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    "$app" add -d tk51 -v "file://$dir/dev" -m kestrel_tk51 >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "the printer application did not start; see $dir/app.out" >&2
  return 1
}

stop() {
  kill "$server"
  wait "$server" || true
  server=
}

kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$server/status"; }
# Submits the file $1 in the mode keyword $2 and waits for the job to end;
# fails unless it completed.
print() {
  local id state
  id=$("$app" submit -d tk51 -o media=roll_current_80x2000mm -o media-tracking=continuous \
    -o kestrel-print-mode="$2" "${trim[@]}" "$1")
  id=${id##*-}
  while :; do
    state=$("$app" jobs -d tk51 | awk -v id="$id" '$1 == id { print $2 }')
    case $state in
      completed) return 0 ;;
      canceled | aborted) echo "job $id of $1 ${state}; see $dir/app.log" >&2; return 1 ;;
    esac
    sleep 0.05
  done
}

trim=(-o kestrel-trim-top=false -o kestrel-trim-bottom=false)
[[ -n ${TRIM:-} ]] && trim=()
modes=(text bold-text graphics-fine graphics-clustered photo)
printf '%-6s %-20s %s\n' mode keyword "added resident KiB (median of $runs; each run)"
for mode in 0 1 2 3 4; do
  added=()
  for _ in $(seq "$runs"); do
    start
    print "$dir/small.pwg" "${modes[mode]}"
    before=$(kib VmRSS)
    echo 5 >"/proc/$server/clear_refs"
    print "$dir/tall.pwg" "${modes[mode]}"
    added+=($(($(kib VmHWM) - before)))
    stop
  done
  median=$(printf '%s\n' "${added[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf '%-6s %-20s %6d  (%s)\n' "$mode" "${modes[mode]}" "$median" "${added[*]}"
done
