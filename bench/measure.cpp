// kestrel-bench-measure: runs the filter and the floor on one raster file,
// alternating, and prints one line of median ratios filter / floor (CPU time
// user + system, wall time), their ranges, and the filter's peak resident
// memory against its bound.
//
//   kestrel-bench-measure --filter BIN --floor BIN --fixture FILE
//                         [--options TEXT] [--runs N] [--label TEXT] [--turned]
//                         [--cpu-target RATIO]
//
// Both programs read the file on standard input and write to /dev/null.
// --turned: the job turns the page a quarter, which needs a second picture.
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string filter, floor, fixture, options, label;
  double cpu_target = 0;  // 0: none
  int runs = 5;
  bool turned = false;
};

struct Cost {
  double cpu = 0;   // seconds, user + system
  double wall = 0;  // seconds
  double rss = 0;   // MiB, peak resident
};

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs `argv` with the fixture on standard input; exits on a failed run.
Cost Run(const std::vector<std::string>& argv, const std::string& fixture) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(fixture.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kestrel-bench-measure: %s failed on %s\n", argv[0].c_str(),
                 fixture.c_str());
    std::exit(1);
  }
  Cost cost;
  cost.wall = Now() - start;
  cost.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  cost.rss = double(usage.ru_maxrss) / 1024.0;
  return cost;
}

// Pixels of the largest page of the fixture, the unit of the memory bound.
uint64_t LargestPage(const std::string& fixture) {
  const int fd = open(fixture.c_str(), O_RDONLY);
  cups_raster_t* raster = fd < 0 ? nullptr : cupsRasterOpen(fd, CUPS_RASTER_READ);
  uint64_t largest = 0;
  cups_page_header2_t header;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &header)) {
    const uint64_t width = (uint64_t{header.cupsBytesPerLine} + 7) / 8 * 8;
    const uint64_t rows = (uint64_t{header.cupsHeight} + 7) / 8 * 8;
    largest = std::max(largest, width * rows);
    // Skip the page's pixels.
    std::vector<uint8_t> row(header.cupsBytesPerLine);
    for (uint32_t r = 0; r < header.cupsHeight; ++r)
      if (cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) == 0) break;
  }
  if (raster != nullptr) cupsRasterClose(raster);
  if (fd >= 0) close(fd);
  return largest;
}

struct Spread {
  double median, low, high;
};

Spread Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

bool Parse(int argc, char* argv[], Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--turned") {
      o.turned = true;
      continue;
    }
    if (i + 1 == argc) return false;
    const char* value = argv[++i];
    if (flag == "--filter")
      o.filter = value;
    else if (flag == "--floor")
      o.floor = value;
    else if (flag == "--fixture")
      o.fixture = value;
    else if (flag == "--options")
      o.options = value;
    else if (flag == "--label")
      o.label = value;
    else if (flag == "--runs")
      o.runs = std::atoi(value);
    else if (flag == "--cpu-target")
      o.cpu_target = std::atof(value);
    else
      return false;
  }
  if (o.label.empty()) o.label = o.fixture + " " + o.options;
  return !o.filter.empty() && !o.floor.empty() && !o.fixture.empty() && o.runs > 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fputs(
        "usage: kestrel-bench-measure --filter BIN --floor BIN --fixture FILE\n"
        "       [--options TEXT] [--runs N] [--label TEXT] [--turned] [--cpu-target RATIO]\n",
        stderr);
    return 2;
  }
  const std::vector<std::string> filter{o.filter, "1", "bench", "bench", "1", o.options};
  const std::vector<std::string> floor{o.floor};
  std::vector<double> cpu, wall, rss, floor_cpu, floor_rss;
  Run(floor, o.fixture);  // warms the page cache
  for (int i = 0; i < o.runs; ++i) {
    // Alternate which goes first, so that neither always follows the other.
    const bool floor_first = i % 2 == 0;
    const Cost a = Run(floor_first ? floor : filter, o.fixture);
    const Cost b = Run(floor_first ? filter : floor, o.fixture);
    const Cost& f = floor_first ? b : a;
    const Cost& base = floor_first ? a : b;
    cpu.push_back(f.cpu / base.cpu);
    wall.push_back(f.wall / base.wall);
    rss.push_back(f.rss);
    floor_cpu.push_back(base.cpu * 1000);
    floor_rss.push_back(base.rss);
  }
  const double pixels = double(LargestPage(o.fixture));
  const double per_pixel = o.turned ? 2.25 : 1.25;
  const double bound = per_pixel * pixels / (1024.0 * 1024.0) + 16.0;
  const Spread c = Of(cpu), w = Of(wall), m = Of(rss), fc = Of(floor_cpu), fm = Of(floor_rss);
  char target[32] = "";
  if (o.cpu_target > 0)
    std::snprintf(target, sizeof target, "  <= %.2fx %s", o.cpu_target,
                  c.median <= o.cpu_target ? "met" : "NOT MET");
  std::printf(
      "%-26s cpu %5.2fx [%5.2f-%5.2f]  wall %5.2fx [%5.2f-%5.2f]  "
      "rss %6.1f MiB (bound %6.1f %s)  floor %5.1f ms %4.1f MiB%s\n",
      o.label.c_str(), c.median, c.low, c.high, w.median, w.low, w.high, m.median, bound,
      m.high <= bound ? "met" : "NOT MET", fc.median, fm.median, target);
  return 0;
}
