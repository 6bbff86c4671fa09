// kestrel-bench-stages: Google Benchmark microbenchmarks of the page stages on
// the receipt's picture, beside the floor (reading that raster one row per
// call) measured in the same run.
//
//   kestrel-bench-stages [--benchmark_... flags] RECEIPT.ras
//
// Every benchmark reports CPU time per page; a stage that changes its input
// gets a fresh copy of the picture before each page, outside the timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/job_context.h"
#include "core/pages.h"
#include "floor_read.h"
#include "halftone/halftone.h"
#include "image/image.h"

namespace kestrel::bench {
namespace {

using Bytes = std::vector<uint8_t>;

struct Page {
  Bytes gray;
  int32_t line_bytes = 0;
  int32_t rows = 0;
};

void Floor(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(ReadEveryRow(fd));
    ::close(fd);
  }
}

const JobContext kJob;

// The page's picture in a page buffer of its own, as the pipeline holds it.
GrayPage CopyOf(const Page& page) {
  GrayPage copy = GrayPage::Allocate(page.line_bytes, page.rows, BufferKind::GrayPage, kJob);
  std::copy(page.gray.begin(), page.gray.end(), copy.data());
  return copy;
}

// Runs `stage` on a fresh buffer holding the page in every iteration: the
// stages that build a new picture (turn, trim, scaling) replace the one they
// are given, as in the page loop.
template <typename Stage>
void OnFreshCopy(benchmark::State& state, const Page& page, Stage stage) {
  for (auto _ : state) {
    state.PauseTiming();
    GrayPage work = CopyOf(page);
    state.ResumeTiming();
    stage(work);
    benchmark::ClobberMemory();
    state.PauseTiming();
    work = GrayPage();
    state.ResumeTiming();
  }
}

// Runs a stage that keeps its input's cost (negative, mirror) on one copy.
template <typename Stage>
void InPlace(benchmark::State& state, const Page& page, Stage stage) {
  GrayPage work = CopyOf(page);
  for (auto _ : state) {
    stage(work);
    benchmark::ClobberMemory();
  }
}

void Halftone(benchmark::State& state, const Page& page, int32_t mode) {
  GrayPage work = CopyOf(page);
  BitPage bits = BitPage::Allocate(page.line_bytes, page.rows, BufferKind::BitPage, kJob);
  for (auto _ : state) {
    state.PauseTiming();
    // Mode 4 rewrites the grey picture with its pre-correction.
    if (mode == 4) std::copy(page.gray.begin(), page.gray.end(), work.data());
    std::fill_n(bits.data(), bits.bytes(), uint8_t{0});
    state.ResumeTiming();
    Gray2Bytes(work, bits, HalftoneModeOf(mode), kJob);
    benchmark::ClobberMemory();
  }
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

template <typename Fn>
void Register(const std::string& name, Fn fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", Min)
      ->ComputeStatistics("max", Max);
}

void RegisterAll(const std::string& path, const Page& page) {
  Register("Floor/read_rows", [path](benchmark::State& s) { Floor(s, path); });
  Register("Rotate90", [&page](benchmark::State& s) {
    OnFreshCopy(s, page, [](GrayPage& g) { Rotate90(g, kJob); });
  });
  Register("SavePaper/mask15", [&page](benchmark::State& s) {
    OnFreshCopy(s, page, [](GrayPage& g) { SavePaper(g, 255, TrimSides(15), 24, kJob); });
  });
  Register("Resize/half", [&page](benchmark::State& s) {
    OnFreshCopy(s, page, [](GrayPage& g) { Resize(g, {g.line_bytes() / 2, g.rows() / 2}, kJob); });
  });
  Register("Negative",
           [&page](benchmark::State& s) { InPlace(s, page, [](GrayPage& g) { Negative(g); }); });
  Register("Mirror",
           [&page](benchmark::State& s) { InPlace(s, page, [](GrayPage& g) { Mirror(g); }); });
  for (int32_t mode = 0; mode <= 4; ++mode) {
    Register("Halftone/mode" + std::to_string(mode),
             [&page, mode](benchmark::State& s) { Halftone(s, page, mode); });
  }
}

}  // namespace
}  // namespace kestrel::bench

int main(int argc, char* argv[]) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fputs("usage: kestrel-bench-stages [--benchmark_... flags] RECEIPT.ras\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  kestrel::bench::GreyPicture picture = kestrel::bench::ReadFirstPage(fd);
  if (fd >= 0) ::close(fd);
  if (picture.pixels.empty() || picture.width % 8 != 0 || picture.height % 8 != 0) {
    std::fprintf(stderr, "kestrel-bench-stages: %s holds no page of whole bytes and 8s of rows\n",
                 argv[1]);
    return 1;
  }
  const kestrel::bench::Page page{std::move(picture.pixels), int32_t(picture.width / 8),
                                  int32_t(picture.height)};
  kestrel::bench::RegisterAll(argv[1], page);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
