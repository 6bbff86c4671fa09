#!/usr/bin/env bash
# Prints a sample receipt the way CUPS would: the receipt text becomes a PDF
# (CUPS's texttopdf), CUPS's own filter chain rasterises it for the shipped PPD
# and kestrelfilter turns it into the printer stream (cupsfilter), and
# kestrel-preview lists the stream and draws the paper as a PNG. Nothing is
# installed: cupsfilter runs with a private ServerBin holding the fresh filter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF -DKESTREL_LOG_PATH="$(bash scripts/log-path.sh "$PWD/$build/log")" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrelfilter kestrel-preview >/dev/null
demo=$build/demo
rm -rf "$demo"
mkdir -p "$build/log" "$demo"

# CUPS's programs beside the freshly built filter.
serverbin=$PWD/$demo/serverbin
system_serverbin=$(cups-config --serverbin)
for dir in "$system_serverbin"/*/; do
  mkdir -p "$serverbin/$(basename "$dir")"
  for program in "$dir"*; do
    [ -e "$program" ] && ln -s "$program" "$serverbin/$(basename "$dir")/"
  done
done
rm -f "$serverbin/filter/kestrelfilter"
install -m 0755 "$build/src/kestrelfilter" "$serverbin/filter/kestrelfilter"
mkdir -p "$demo/root"
printf 'ServerRoot %s\nServerBin %s\n' "$PWD/$demo/root" "$serverbin" >"$demo/root/cups-files.conf"

cupsfilter=$(command -v cupsfilter || echo /usr/sbin/cupsfilter)
ppd=ppd/kestrel-tk51.ppd
pdf=$demo/receipt.pdf
stream=$demo/receipt.prn
png=$demo/receipt.png
cupsfilter() { "$cupsfilter" -c "$demo/root/cups-files.conf" -p "$ppd" "$@" 2>>"$demo/cupsfilter.log"; }

# 13 characters per inch fit 30 to a line of the 80 mm roll.
cupsfilter -m application/pdf -o cpi=13 -o lpi=7 -o page-left=10 -o page-right=4 \
  -o page-top=12 -o page-bottom=12 samples/receipt.txt >"$pdf"
# Continuous roll (the PPD's default media type), the blank bottom of the page
# trimmed, 10 mm fed after the receipt.
cupsfilter -e -m printer/tk51 -o MediaType=0 -o SavePaperDown=1 -o FeedAftDoc=10 "$pdf" >"$stream"
"$build/tools/preview/kestrel-preview" --png "$png" "$stream" >"$demo/listing.txt"

echo "Receipt PDF:    $pdf"
echo "Printer stream: $stream ($(stat -c %s "$stream") bytes)"
echo "Paper picture:  $png"
echo "Listing:        $demo/listing.txt"
echo "                $(tail -n 1 "$demo/listing.txt")"
echo "Filter log:     $(bash scripts/log-path.sh "$build/log")"
