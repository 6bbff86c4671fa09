// kestrel-bench-app-jobs: sustained small PWG raster label jobs to the
// printer application, several clients at once, each on a printer of its
// own; prints jobs per second, the latency of a Print-Job (median, 99th
// percentile, largest) and the server's CPU time per job, overall and in
// windows of the run, so that a rate that falls as the job history grows
// shows.
//
//   kestrel-bench-app-jobs --app BIN --ppd FILE [--clients N] [--seconds S]
//                          [--window S] [--label TEXT]
//
// The server runs in a temporary directory of its own (state, spool, log,
// one file: device directory a printer) on a free loopback port, and is
// stopped with SIGTERM at the end.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Options {
  std::string app, ppd, label = "app jobs";
  int clients = 8;
  double seconds = 20;
  double window = 5;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kestrel-bench-app-jobs: %s\n", what.c_str());
  std::exit(1);
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// One 50 x 30 mm label at 203 dpi (400 x 240 dots) with a few bars, as PWG
// raster.
std::vector<char> LabelDocument(const std::string& dir) {
  const std::string path = dir + "/label.pwg";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
  if (raster == nullptr) Fail("cannot write the label's raster");
  cups_page_header2_t header{};
  pwg_media_t* media = pwgMediaForSize(5000, 3000);
  cupsRasterInitPWGHeader(&header, media, "sgray_8", 203, 203, "one-sided", nullptr);
  header.cupsWidth = 400;
  header.cupsHeight = 240;
  header.cupsBytesPerLine = 400;
  header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
  cupsRasterWriteHeader2(raster, &header);
  std::vector<unsigned char> row(400);
  for (unsigned y = 0; y < 240; ++y) {
    for (unsigned x = 0; x < 400; ++x) row[x] = ((x / 16 + y / 24) % 3 == 0) ? 0 : 255;
    cupsRasterWritePixels(raster, row.data(), static_cast<unsigned>(row.size()));
  }
  cupsRasterClose(raster);
  close(fd);
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class Server {
 public:
  Server(const Options& options, const std::string& dir) : dir_(dir) {
    port_ = FreeLoopbackPort();
    std::filesystem::create_directories(dir + "/spool");
    std::filesystem::create_directories(dir + "/sock");
    std::vector<std::string> args = {options.app, "server"};
    for (const std::string& option :
         {"server-port=" + std::to_string(port_), std::string("listen-hostname=127.0.0.1"),
          "spool-directory=" + dir + "/spool", "log-file=" + dir + "/app.log",
          "state-file=" + dir + "/app.state", "ppd-file=" + options.ppd}) {
      args.push_back("-o");
      args.push_back(option);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server's local socket goes into the run's own directory.
    std::vector<std::string> env = {"SNAP_COMMON=" + dir + "/sock", "TMPDIR=" + dir + "/sock"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "SNAP_COMMON=", 12) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir + "/app.out";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      Fail("cannot start " + options.app);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && !Answers(); ++i) usleep(50000);
    if (!Answers()) Fail("the printer application does not answer; see " + out);
  }

  ~Server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  http_t* Connect() const {
    return httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000,
                        nullptr);
  }

  std::string Uri(const std::string& resource) const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + resource;
  }

  void AddPrinter(const std::string& name) const {
    const std::string device = dir_ + "/dev-" + name;
    std::filesystem::create_directories(device);
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 Uri("/ipp/system").c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 "kestrel_tk51");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 ("file://" + device).c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    http_t* http = Connect();
    ipp_t* response = http ? cupsDoRequest(http, request, "/ipp/system") : nullptr;
    const bool added = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK;
    ippDelete(response);
    httpClose(http);
    if (!added) Fail("cannot add printer " + name + ": " + cupsLastErrorString());
  }

  // Jobs not yet ended on `printer`.
  int QueuedJobs(const std::string& printer) const {
    http_t* http = Connect();
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 Uri("/ipp/print/" + printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "queued-job-count");
    ipp_t* response =
        http ? cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str()) : nullptr;
    const int count =
        response ? ippGetInteger(ippFindAttribute(response, "queued-job-count", IPP_TAG_INTEGER), 0)
                 : -1;
    ippDelete(response);
    httpClose(http);
    return count;
  }

  // The server's CPU time so far, user + system, in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i >= 14) ticks += std::stod(field);  // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
  }

 private:
  bool Answers() const {
    http_t* http = Connect();
    if (http == nullptr) return false;
    ipp_t* request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 Uri("/ipp/system").c_str());
    ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
    httpClose(http);
    const bool answers = response != nullptr;
    ippDelete(response);
    return answers;
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Sample {
  double at;       // when the job was taken, seconds since the start
  double latency;  // seconds from the first try to the answer
};

// One client: Print-Job after Print-Job to `printer` until `stop`, busy
// answers tried again; its samples.
std::vector<Sample> RunClient(const Server& server, const std::string& printer,
                              const std::vector<char>& document, double start,
                              const std::atomic<bool>& stop, std::atomic<long>& busy,
                              std::atomic<long>& failed) {
  std::vector<Sample> samples;
  http_t* http = server.Connect();
  if (http == nullptr) Fail("cannot connect");
  const std::string resource = "/ipp/print/" + printer;
  const std::string uri = server.Uri(resource);
  while (!stop) {
    const double first = Now();
    for (;;) {
      ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                   "bench");
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "label");
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   "image/pwg-raster");
      ipp_t* response = nullptr;
      if (cupsSendRequest(http, request, resource.c_str(), document.size()) ==
              HTTP_STATUS_CONTINUE &&
          cupsWriteRequestData(http, document.data(), document.size()) == HTTP_STATUS_CONTINUE)
        response = cupsGetResponse(http, resource.c_str());
      ippDelete(request);
      const ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
      ippDelete(response);
      if (status == IPP_STATUS_ERROR_BUSY) {
        ++busy;
        usleep(1000);
        continue;
      }
      const double now = Now();
      if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
        ++failed;
        httpClose(http);
        http = server.Connect();
        if (http == nullptr) Fail("cannot connect again");
      } else {
        samples.push_back({now - start, now - first});
      }
      break;
    }
  }
  httpClose(http);
  return samples;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
  return values[at];
}

void Report(const char* what, const std::vector<Sample>& samples, double seconds, double cpu) {
  std::vector<double> latencies;
  for (const Sample& s : samples) latencies.push_back(s.latency * 1000);
  const double jobs = double(samples.size());
  std::printf(
      "%-14s %7.0f jobs %8.1f jobs/s  p50 %6.1f ms  p99 %6.1f ms  max %7.1f ms"
      "  server %5.2f ms CPU/job\n",
      what, jobs, jobs / seconds, Percentile(latencies, 0.50), Percentile(latencies, 0.99),
      Percentile(latencies, 1.0), jobs > 0 ? cpu * 1000 / jobs : 0.0);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) Fail("missing value for " + arg);
    if (arg == "--app")
      o.app = value;
    else if (arg == "--ppd")
      o.ppd = value;
    else if (arg == "--label")
      o.label = value;
    else if (arg == "--clients")
      o.clients = std::atoi(value);
    else if (arg == "--seconds")
      o.seconds = std::atof(value);
    else if (arg == "--window")
      o.window = std::atof(value);
    else
      Fail("unknown option " + arg);
    ++i;
  }
  if (o.app.empty() || o.ppd.empty() || o.clients < 1 || o.seconds <= 0 || o.window <= 0)
    Fail(
        "usage: kestrel-bench-app-jobs --app BIN --ppd FILE [--clients N] [--seconds S] "
        "[--window S] [--label TEXT]");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  std::string dir = std::filesystem::temp_directory_path().string() + "/kestrel-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) Fail("cannot make a directory");
  const std::vector<char> document = LabelDocument(dir);
  std::vector<Sample> all;
  double elapsed = 0, cpu = 0;
  long busy_count = 0, failed_count = 0;
  std::vector<std::pair<double, double>> window_cpu;  // (end, server CPU at end)
  {
    Server server(options, dir);
    std::vector<std::string> printers;
    for (int i = 0; i < options.clients; ++i) {
      printers.push_back("p" + std::to_string(i + 1));
      server.AddPrinter(printers.back());
    }
    std::atomic<bool> stop{false};
    std::atomic<long> busy{0}, failed{0};
    std::vector<std::vector<Sample>> results(printers.size());
    const double cpu_start = server.CpuSeconds();
    const double start = Now();
    std::vector<std::thread> clients;
    for (size_t i = 0; i < printers.size(); ++i)
      clients.emplace_back([&, i] {
        results[i] = RunClient(server, printers[i], document, start, stop, busy, failed);
      });
    for (double end = options.window; end <= options.seconds + 1e-9; end += options.window) {
      while (Now() - start < end) usleep(10000);
      window_cpu.emplace_back(end, server.CpuSeconds() - cpu_start);
    }
    while (Now() - start < options.seconds) usleep(10000);
    stop = true;
    for (auto& t : clients) t.join();
    elapsed = Now() - start;
    cpu = server.CpuSeconds() - cpu_start;
    for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
    busy_count = busy;
    failed_count = failed;
    // Every job taken ends.
    for (const std::string& printer : printers)
      for (int i = 0; i < 600 && server.QueuedJobs(printer) != 0; ++i) usleep(50000);
    for (const std::string& printer : printers)
      if (server.QueuedJobs(printer) != 0) Fail("jobs on " + printer + " did not end");
  }
  std::printf(
      "== %s: %d clients on %d printers, one 50 x 30 mm PWG raster label a job, "
      "%.0f s\n",
      options.label.c_str(), options.clients, options.clients, options.seconds);
  Report("all", all, elapsed, cpu);
  double from = 0, cpu_from = 0;
  for (const auto& [to, cpu_to] : window_cpu) {
    std::vector<Sample> part;
    for (const Sample& s : all)
      if (s.at >= from && s.at < to) part.push_back(s);
    char name[32];
    std::snprintf(name, sizeof name, "%3.0f-%3.0f s", from, to);
    Report(name, part, to - from, cpu_to - cpu_from);
    from = to;
    cpu_from = cpu_to;
  }
  std::printf("busy answers tried again: %ld, failed requests: %ld\n", busy_count, failed_count);
  std::error_code error;
  if (std::getenv("KESTREL_KEEP_BENCH_FILES") == nullptr) std::filesystem::remove_all(dir, error);
  return failed_count == 0 ? 0 : 1;
}
