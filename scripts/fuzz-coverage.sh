#!/usr/bin/env bash
# Source coverage of the filter's own code (src/) and the preview decoder
# reached by the fuzz corpora: builds the targets for coverage in
# build-fuzz-cov/, runs each over its corpus once and prints llvm-cov's report.
#   FUZZ_CORPUS  folder holding <target>/ corpora (default fuzz/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-fuzz-cov
corpus=${FUZZ_CORPUS:-fuzz/corpus}
llvm_version=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKESTREL_FUZZ=ON -DKESTREL_FUZZ_COVERAGE=ON \
      -DKESTREL_LOG_PATH="$(bash scripts/log-path.sh "$PWD/$build/log")" >/dev/null
targets=(raster settings page_size preview)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

rm -f "$build"/*.profraw
objects=()
for t in "${targets[@]}"; do
  LLVM_PROFILE_FILE="$PWD/$build/$t.profraw" \
    "./$build/fuzz/fuzz_$t" -runs=0 "$corpus/$t" >/dev/null 2>&1
  objects+=(-object "$build/fuzz/fuzz_$t")
done
"llvm-profdata-$llvm_version" merge -sparse "$build"/*.profraw -o "$build/fuzz.profdata"
"llvm-cov-$llvm_version" report -instr-profile="$build/fuzz.profdata" "${objects[@]:1}" \
  "$PWD/src" "$PWD/tools/preview/stream_decoder.cpp" "$PWD/tools/preview/listing.cpp"
