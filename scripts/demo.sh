#!/usr/bin/env bash
# Builds kestrelfilter and prints a sample receipt into a printer stream file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF -DKESTREL_LOG_PATH="$PWD/$build/log/QRVN-TK51.log" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
mkdir -p "$build/log" "$build/demo"

raster="$build/demo/receipt.ras"
stream="$build/demo/receipt.prn"
"$build/tools/rastergen/kestrel-rastergen" --sample 576x1200 "$raster"
(exec -a demo-queue "$build/src/kestrelfilter" 1 demo "sample receipt" 1 "" "$raster") \
  >"$stream" 2>"$build/demo/status.txt"

echo "Raster:        $raster ($(stat -c %s "$raster") bytes)"
echo "Printer stream: $stream ($(stat -c %s "$stream") bytes)"
echo "Status lines:   $(tr '\n' ' ' <"$build/demo/status.txt")"
echo "Log:            $build/log/QRVN-TK51.log"
