// kestrel-bench-app-jobs: sustained small label jobs to a PAPPL printer
// application, the kestrel one or LPrint as the peer, several clients at
// once, each on a printer of its own; prints jobs per second (jobs ended,
// each seen as the printer's file: device is closed), the
// latency of a Print-Job (median, 99th percentile, largest), the server's
// CPU time per job with that of its children (the renderers: those it has
// waited for and those it keeps running for the next image documents),
// and its resident memory, overall and in windows of the run, so that a rate
// or a memory that changes as the jobs served add up shows.
//
//   kestrel-bench-app-jobs (--app BIN --ppd FILE [--renderer BIN] | --lprint BIN)
//                          [--document pwg|png|jpeg|mixed] [--clients N]
//                          [--seconds S | --jobs N] [--window S | --window-jobs N]
//                          [--depth N] [--label TEXT]
//
// The documents: a 50 x 30 mm label (400 x 240 dots) as PWG raster, as a
// grey PNG at 8 dots/mm and as a JPEG at 203 dpi; mixed takes them in turn.
// A client keeps up to `depth` jobs (2 by default) on its printer that have
// not ended: it sends the next one once no more than `depth` - 1 of its jobs
// are waiting or printing. The server runs in a temporary directory of its own
// (state, spool, log, one file: device directory a printer) on a free loopback
// port, and is stopped with SIGTERM at the end.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "images/jpeg_writer.h"

extern char** environ;

namespace {

struct Options {
  std::string app, ppd, renderer, lprint, png, label = "app jobs", document = "pwg";
  int clients = 8;
  double seconds = 20;
  double window = 5;
  long jobs = 0;         // a run of this many jobs instead of `seconds`
  long window_jobs = 0;  // windows of this many jobs instead of `window` seconds
  int depth = 2;         // a client's jobs not yet ended, at most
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

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The label's picture: 400 x 240 dots with a few bars.
std::vector<unsigned char> LabelPixels() {
  std::vector<unsigned char> pixels(400 * 240);
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 400; ++x) pixels[y * 400 + x] = ((x / 16 + y / 24) % 3 == 0) ? 0 : 255;
  return pixels;
}

// The label as PWG raster.
std::vector<char> PwgLabel(const std::string& dir) {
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
  std::vector<unsigned char> pixels = LabelPixels();
  for (unsigned y = 0; y < 240; ++y) cupsRasterWritePixels(raster, &pixels[y * 400], 400);
  cupsRasterClose(raster);
  close(fd);
  return ReadFile(path);
}

// The label as an 8-bit grey PNG at 8 dots/mm (8000 pixels a metre).
std::vector<char> PngLabel(const std::string& dir) {
  const std::string path = dir + "/label.png";
  FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (file == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) Fail("cannot write the PNG");
  png_init_io(png, file);
  png_set_IHDR(png, info, 400, 240, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 8000, 8000, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  std::vector<unsigned char> pixels = LabelPixels();
  for (unsigned y = 0; y < 240; ++y) png_write_row(png, &pixels[y * 400]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ReadFile(path);
}

// The label as a grey JPEG at 203 dpi, with a gradient under the bars.
std::vector<char> JpegLabel() {
  std::vector<unsigned char> pixels = LabelPixels();
  for (size_t i = 0; i < pixels.size(); ++i)
    if (pixels[i] != 0) pixels[i] = static_cast<unsigned char>(128 + (i % 400) * 127 / 399);
  kestrel::images::JpegForm form;
  form.dpi = 203;
  const std::vector<uint8_t> jpeg =
      kestrel::images::WriteJpeg(pixels.data(), 400, 240, false, form);
  return std::vector<char>(jpeg.begin(), jpeg.end());
}

struct Document {
  const char* format;
  std::vector<char> bytes;
};

// Which application is measured: how it is started and the driver of its
// printers.
struct Peer {
  std::vector<std::string> args;  // after the program and "server"
  std::vector<std::string> env;   // replacing or added to this environment
  std::string program, driver;
};

Peer KestrelPeer(const Options& o, const std::string& dir, int port) {
  Peer p;
  p.program = o.app;
  p.driver = "kestrel_tk51";
  for (const std::string& option :
       {"server-port=" + std::to_string(port), std::string("listen-hostname=127.0.0.1"),
        "spool-directory=" + dir + "/spool", "log-file=" + dir + "/app.log",
        "state-file=" + dir + "/app.state", "ppd-file=" + o.ppd}) {
    p.args.push_back("-o");
    p.args.push_back(option);
  }
  if (!o.renderer.empty()) {
    p.args.push_back("-o");
    p.args.push_back("document-renderer=" + o.renderer);
  }
  return p;
}

// LPrint keeps its state in $SNAP_DATA/lprint.conf; it listens on every
// address of the machine, and the benchmark talks to it on loopback only.
Peer LprintPeer(const Options& o, const std::string& dir, int port) {
  Peer p;
  p.program = o.lprint;
  p.driver = "zpl_2inch-203dpi-dt";
  for (const std::string& option :
       {"server-port=" + std::to_string(port), std::string("tls=no"),
        "spool-directory=" + dir + "/spool", "log-file=" + dir + "/app.log"}) {
    p.args.push_back("-o");
    p.args.push_back(option);
  }
  p.env.push_back("SNAP_DATA=" + dir);
  return p;
}

class Server {
 public:
  Server(const Options& options, const std::string& dir) : dir_(dir) {
    port_ = FreeLoopbackPort();
    std::filesystem::create_directories(dir + "/spool");
    std::filesystem::create_directories(dir + "/sock");
    peer_ =
        options.lprint.empty() ? KestrelPeer(options, dir, port_) : LprintPeer(options, dir, port_);
    std::vector<std::string> args = {peer_.program, "server"};
    args.insert(args.end(), peer_.args.begin(), peer_.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server's local socket goes into the run's own directory.
    std::vector<std::string> env = peer_.env;
    env.push_back("SNAP_COMMON=" + dir + "/sock");
    env.push_back("TMPDIR=" + dir + "/sock");
    std::vector<std::string> names;
    for (const std::string& e : env) names.push_back(e.substr(0, e.find('=') + 1));
    for (char** e = environ; *e != nullptr; ++e) {
      bool replaced = false;
      for (const std::string& name : names)
        replaced = replaced || std::strncmp(*e, name.c_str(), name.size()) == 0;
      if (!replaced) env.emplace_back(*e);
    }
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
      Fail("cannot start " + peer_.program);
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

  // Adds the printer `name` on the file: device directory `device`.
  void AddPrinter(const std::string& name, const std::string& device) const {
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 Uri("/ipp/system").c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 peer_.driver.c_str());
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

  // The CPU time so far, user + system, of the server, of the children it
  // has waited for and of those still running (the renderers it keeps for
  // image documents), in seconds.
  double CpuSeconds() const {
    double ticks = 0;
    const std::filesystem::path proc("/proc");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
      const pid_t pid = pid_t(std::atol(entry.path().filename().c_str()));
      if (pid <= 0) continue;
      pid_t parent = 0;
      const double own = Ticks(pid, parent);
      if (pid == pid_ || parent == pid_) ticks += own;
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
  }

  // Whether the server has the file at `path` open.
  bool HasOpen(const std::string& path) const {
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      char target[4096];
      const ssize_t n = readlink(entry.path().c_str(), target, sizeof target);
      if (n > 0 && std::string(target, size_t(n)) == path) return true;
    }
    return false;
  }

  // The server's resident memory, MB.
  double ResidentMb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
  }

 private:
  // The clock ticks of process `pid` and of the children it has waited for;
  // `parent` gets its parent's pid.
  static double Ticks(pid_t pid, pid_t& parent) {
    // One line, read by getline: a process that exits as it is read fails
    // the read, which getline takes as the end, where an
    // istreambuf_iterator throws.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 17 && fields >> field; ++i) {
      if (i == 4) parent = pid_t(std::atol(field.c_str()));
      if (i >= 14) ticks += std::stod(field);  // utime, stime, cutime, cstime
    }
    return ticks;
  }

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
  Peer peer_;
};

// The server's CPU and memory when a number of jobs had ended.
struct Checkpoint {
  long ended;
  double at, cpu, rss_mb;
};

// Counts the jobs ended on each printer, as inotify tells of their output in
// the printer's file: device directory. The application (`renamed`) writes a
// job's output to label.prn.part and renames it label.prn once the job has
// completed: each rename is a job. LPrint's PAPPL writes label.prn itself and
// closes it when its job has ended; such a close counts only once the server
// has the file no more open. Closes alone do not count the application's
// jobs: a child the server starts (the renderer) gets a copy of the server's
// descriptors, the open device's among them, and its close of that copy
// after the rename is a close of label.prn. Every `every` jobs ended (or at
// the times Mark is called) it takes a checkpoint.
class EndWatch {
 public:
  EndWatch(const Server& server, const std::vector<std::string>& dirs, bool renamed)
      : server_(server), dirs_(dirs), renamed_(renamed), ended_(dirs.size()) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) Fail("cannot watch the devices");
    for (size_t i = 0; i < dirs.size(); ++i) {
      const int wd =
          inotify_add_watch(fd_, dirs[i].c_str(), renamed ? IN_MOVED_TO : IN_CLOSE_WRITE);
      if (wd < 0) Fail("cannot watch " + dirs[i]);
      printer_of_[wd] = i;
    }
  }
  ~EndWatch() {
    Stop();
    close(fd_);
  }

  void Start(double start, long every) {
    start_ = start;
    every_ = every;
    checkpoints_.push_back({0, 0, server_.CpuSeconds(), server_.ResidentMb()});
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Waits until `count` jobs of `printer` have ended, or `stop`; false when
  // they have not within `seconds`.
  bool WaitForEnds(size_t printer, long count, const std::atomic<bool>& stop, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const double until = Now() + seconds;
    while (!stop && ended_[printer] < count) {
      if (Now() > until) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
  }
  long Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }
  // Counts as ended the jobs of `sent` taken by `printer` that the server
  // no more holds (`queued` of them are waiting or printing), where the
  // watch has seen fewer end: inotify loses events when the machine is busy.
  // The jobs so counted end now, as far as the windows go.
  void Resync(size_t printer, long sent, int queued) {
    if (queued < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    while (ended_[printer] < sent - queued) {
      ++ended_[printer];
      ++recovered_;
      Count(Now() - start_);
    }
    changed_.notify_all();
  }
  // The ends counted by Resync.
  long Recovered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return recovered_;
  }
  double LastEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_end_;
  }
  void Mark(double at) {
    std::lock_guard<std::mutex> lock(mutex_);
    checkpoints_.push_back({total_, at, server_.CpuSeconds(), server_.ResidentMb()});
  }
  std::vector<Checkpoint> Checkpoints() {
    std::lock_guard<std::mutex> lock(mutex_);
    return checkpoints_;
  }

 private:
  void Run() {
    alignas(inotify_event) char buffer[8192];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) continue;
      const double now = Now() - start_;
      std::lock_guard<std::mutex> lock(mutex_);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const auto it = printer_of_.find(event->wd);
        // A job named "label" prints to label.prn; PAPPL opens the device as
        // printer.prn to ask an idle printer its state.
        if (it != printer_of_.end() && event->len > 0 &&
            std::strcmp(event->name, "label.prn") == 0 &&
            (renamed_ || !server_.HasOpen(dirs_[it->second] + "/label.prn"))) {
          ++ended_[it->second];
          Count(now);
        }
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
      changed_.notify_all();
    }
  }

  // One more job ended at `now`; mutex_ held.
  void Count(double now) {
    ++total_;
    last_end_ = now;
    if (every_ > 0 && total_ % every_ == 0)
      checkpoints_.push_back({total_, now, server_.CpuSeconds(), server_.ResidentMb()});
  }

  const Server& server_;
  std::vector<std::string> dirs_;
  bool renamed_;
  int fd_ = -1;
  std::map<int, size_t> printer_of_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<long> ended_;
  long total_ = 0;
  long recovered_ = 0;
  double last_end_ = 0;
  std::vector<Checkpoint> checkpoints_;
  double start_ = 0;
  long every_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Sample {
  double at;       // when the job was taken, seconds since the start
  double latency;  // seconds from the first try to the answer
};

struct Shared {
  const Server& server;
  const std::vector<Document>& documents;
  EndWatch& watch;
  double start;
  long jobs;                  // jobs in all, 0: until `stop`
  int depth;                  // a client's jobs not yet ended, at most
  std::atomic<long> next{0};  // tickets: the number of the next job
  std::atomic<bool> stop{false};
  std::atomic<long> busy{0}, failed{0}, reconnects{0};
  std::vector<std::atomic<long>> sent{};  // the jobs each client has had taken
};

// Counts the jobs of client `index`'s printer that the server has ended,
// whatever the watch saw.
void Resync(Shared& shared, size_t index, const std::string& printer) {
  const long sent = shared.sent[index];
  shared.watch.Resync(index, sent, shared.server.QueuedJobs(printer));
}

// A new connection in place of one the server closed. The old one ends with
// a reset, not in TIME_WAIT: a connection a job would leave tens of
// thousands of them, as many as there are local ports.
void Reconnect(http_t* http) {
  const linger reset{1, 0};
  setsockopt(httpGetFd(http), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  if (httpReconnect2(http, 5000, nullptr) != 0)
    Fail(std::string("cannot connect again: ") + cupsLastErrorString());
}

// One client: Print-Job after Print-Job to `printer`, each once no more than
// `depth` - 1 of those it sent have not ended, until `stop` or the tickets
// run out, busy answers tried again; its samples.
std::vector<Sample> RunClient(Shared& shared, size_t index, const std::string& printer) {
  std::vector<Sample> samples;
  http_t* http = shared.server.Connect();
  if (http == nullptr) Fail("cannot connect");
  const std::string resource = "/ipp/print/" + printer;
  const std::string uri = shared.server.Uri(resource);
  long sent = 0;
  while (!shared.stop) {
    // The ends the watch sees, and those the server counts once a second
    // without one.
    const double give_up = Now() + 60;
    while (!shared.watch.WaitForEnds(index, sent - (shared.depth - 1), shared.stop, 1)) {
      if (Now() > give_up) Fail("the jobs on " + printer + " stopped ending");
      Resync(shared, index, printer);
    }
    if (shared.stop) break;
    const long ticket = shared.next++;
    if (shared.jobs > 0 && ticket >= shared.jobs) break;
    const Document& document = shared.documents[size_t(ticket) % shared.documents.size()];
    const double first = Now();
    for (;;) {
      ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                   "bench");
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "label");
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   document.format);
      ipp_t* response = nullptr;
      // The length of the whole body: the request and the document.
      if (cupsSendRequest(http, request, resource.c_str(),
                          ippLength(request) + document.bytes.size()) == HTTP_STATUS_CONTINUE &&
          cupsWriteRequestData(http, document.bytes.data(), document.bytes.size()) ==
              HTTP_STATUS_CONTINUE)
        response = cupsGetResponse(http, resource.c_str());
      ippDelete(request);
      if (response == nullptr) {
        // The server closed the connection after the last answer, as PAPPL
        // does after a job whose document it read as it printed: the request
        // went nowhere, and goes again on a new connection.
        ++shared.reconnects;
        Reconnect(http);
        continue;
      }
      const ipp_status_t status = ippGetStatusCode(response);
      ippDelete(response);
      if (status == IPP_STATUS_ERROR_BUSY) {
        ++shared.busy;
        usleep(1000);
        continue;
      }
      const double now = Now();
      if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
        if (shared.failed++ == 0)
          std::fprintf(stderr, "kestrel-bench-app-jobs: a Print-Job failed: %s (%s)\n",
                       ippErrorString(status), cupsLastErrorString());
        Reconnect(http);
      } else {
        samples.push_back({now - shared.start, now - first});
        shared.sent[index] = ++sent;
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

// One line: the jobs ended between two checkpoints, their rate, the
// latency of the Print-Jobs answered in that time, CPU per job, memory at
// its end.
void Report(const char* what, const Checkpoint& from, const Checkpoint& to,
            const std::vector<Sample>& samples) {
  std::vector<double> latencies;
  for (const Sample& s : samples)
    if (s.at >= from.at && s.at < to.at) latencies.push_back(s.latency * 1000);
  const double jobs = double(to.ended - from.ended);
  const double seconds = to.at - from.at;
  std::printf(
      "%-16s %7.0f jobs %8.1f jobs/s  p50 %6.1f ms  p99 %6.1f ms  max %7.1f ms"
      "  %5.2f ms CPU/job  %6.1f MB\n",
      what, jobs, seconds > 0 ? jobs / seconds : 0.0, Percentile(latencies, 0.50),
      Percentile(latencies, 0.99), Percentile(latencies, 1.0),
      jobs > 0 ? (to.cpu - from.cpu) * 1000 / jobs : 0.0, to.rss_mb);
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
    else if (arg == "--renderer")
      o.renderer = value;
    else if (arg == "--png")
      o.png = value;
    else if (arg == "--lprint")
      o.lprint = value;
    else if (arg == "--label")
      o.label = value;
    else if (arg == "--document")
      o.document = value;
    else if (arg == "--clients")
      o.clients = std::atoi(value);
    else if (arg == "--seconds")
      o.seconds = std::atof(value);
    else if (arg == "--window")
      o.window = std::atof(value);
    else if (arg == "--jobs")
      o.jobs = std::atol(value);
    else if (arg == "--window-jobs")
      o.window_jobs = std::atol(value);
    else if (arg == "--depth")
      o.depth = std::atoi(value);
    else
      Fail("unknown option " + arg);
    ++i;
  }
  const bool kestrel = !o.app.empty() && !o.ppd.empty() && o.lprint.empty();
  const bool lprint = o.app.empty() && !o.lprint.empty();
  const bool document =
      o.document == "pwg" || o.document == "png" || o.document == "jpeg" || o.document == "mixed";
  if ((!kestrel && !lprint) || !document || o.clients < 1 || o.seconds <= 0 || o.window <= 0 ||
      o.jobs < 0 || o.window_jobs < 0 || o.depth < 1)
    Fail(
        "usage: kestrel-bench-app-jobs (--app BIN --ppd FILE [--renderer BIN] | --lprint BIN) "
        "[--document pwg|png|jpeg|mixed] [--clients N] [--seconds S | --jobs N] "
        "[--window S | --window-jobs N] [--depth N] [--label TEXT]");
  return o;
}

std::vector<Document> Documents(const Options& o, const std::string& dir) {
  std::vector<Document> all = {{"image/pwg-raster", PwgLabel(dir)},
                               {"image/png", o.png.empty() ? PngLabel(dir) : ReadFile(o.png)},
                               {"image/jpeg", JpegLabel()}};
  if (o.document == "mixed") return all;
  if (o.document == "png") return {all[1]};
  if (o.document == "jpeg") return {all[2]};
  return {all[0]};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  std::string dir = std::filesystem::temp_directory_path().string() + "/kestrel-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) Fail("cannot make a directory");
  const std::vector<Document> documents = Documents(options, dir);
  std::vector<Sample> all;
  std::vector<Checkpoint> checkpoints;
  long busy_count = 0, failed_count = 0, reconnect_count = 0, recovered_count = 0;
  double elapsed = 0;
  {
    Server server(options, dir);
    std::vector<std::string> printers, devices;
    for (int i = 0; i < options.clients; ++i) {
      printers.push_back("p" + std::to_string(i + 1));
      devices.push_back(dir + "/dev-" + printers.back());
      std::filesystem::create_directories(devices.back());
      server.AddPrinter(printers.back(), devices.back());
    }
    EndWatch watch(server, devices, options.lprint.empty());
    Shared shared{server, documents, watch, Now(), options.jobs, options.depth};
    shared.sent = std::vector<std::atomic<long>>(printers.size());
    std::vector<std::vector<Sample>> results(printers.size());
    watch.Start(shared.start, options.window_jobs);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < printers.size(); ++i)
      clients.emplace_back([&, i] { results[i] = RunClient(shared, i, printers[i]); });
    if (options.jobs > 0) {
      for (long seen = -1; watch.Ended() < options.jobs;) {
        seen = watch.Ended();
        for (int i = 0; i < 100 && watch.Ended() == seen; ++i) usleep(10000);
        if (watch.Ended() == seen)
          for (size_t i = 0; i < printers.size(); ++i) Resync(shared, i, printers[i]);
      }
    } else {
      for (double end = options.window; end <= options.seconds + 1e-9; end += options.window) {
        while (Now() - shared.start < end) usleep(10000);
        if (options.window_jobs == 0) watch.Mark(Now() - shared.start);
      }
      while (Now() - shared.start < options.seconds) usleep(10000);
    }
    shared.stop = true;
    for (auto& t : clients) t.join();
    elapsed = Now() - shared.start;
    for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
    busy_count = shared.busy;
    reconnect_count = shared.reconnects;
    failed_count = shared.failed;
    // Every job taken ends.
    for (const std::string& printer : printers)
      for (int i = 0; i < 600 && server.QueuedJobs(printer) != 0; ++i) usleep(50000);
    for (const std::string& printer : printers)
      if (server.QueuedJobs(printer) != 0) Fail("jobs on " + printer + " did not end");
    for (int i = 0; i < 100 && watch.Ended() < long(all.size()); ++i) usleep(20000);
    for (size_t i = 0; i < printers.size(); ++i) Resync(shared, i, printers[i]);
    recovered_count = watch.Recovered();
    watch.Stop();
    checkpoints = watch.Checkpoints();
    // A request sent again may have made its job before its connection went:
    // the jobs are counted as they end, every one of them.
    if (watch.Ended() < long(all.size()))
      Fail(std::to_string(all.size()) + " jobs taken but " + std::to_string(watch.Ended()) +
           " ended");
    checkpoints.push_back(
        {watch.Ended(), watch.LastEnd(), server.CpuSeconds(), server.ResidentMb()});
  }
  std::printf("== %s: %d clients on %d printers, %d jobs queued each, %s label jobs, ",
              options.label.c_str(), options.clients, options.clients, options.depth,
              options.document.c_str());
  if (options.jobs > 0)
    std::printf("%ld jobs (%.0f s)\n", options.jobs, elapsed);
  else
    std::printf("%.0f s\n", options.seconds);
  Report("all", checkpoints.front(), checkpoints.back(), all);
  for (size_t i = 1; i + 1 < checkpoints.size(); ++i) {
    char name[48];
    if (options.window_jobs > 0)
      std::snprintf(name, sizeof name, "jobs %ld-%ld", checkpoints[i - 1].ended,
                    checkpoints[i].ended);
    else
      std::snprintf(name, sizeof name, "%3.0f-%3.0f s", checkpoints[i - 1].at, checkpoints[i].at);
    Report(name, checkpoints[i - 1], checkpoints[i], all);
  }
  // One line for scripts: the whole run, and the windows after the first
  // and the last checkpoint of jobs (after 1,000 and 20,000 jobs, say).
  const Checkpoint &first = checkpoints.front(), &last = checkpoints.back();
  std::vector<double> latencies;
  for (const Sample& s : all) latencies.push_back(s.latency * 1000);
  const auto rate = [](const Checkpoint& a, const Checkpoint& b) {
    return b.at > a.at ? double(b.ended - a.ended) / (b.at - a.at) : 0.0;
  };
  std::printf("figures: jobs_per_s=%.1f p99_ms=%.1f cpu_ms=%.3f rss_mb=%.1f", rate(first, last),
              Percentile(latencies, 0.99),
              last.ended > 0 ? (last.cpu - first.cpu) * 1000 / double(last.ended) : 0.0,
              last.rss_mb);
  if (options.window_jobs > 0 && checkpoints.size() >= 4) {
    // The last window: from the checkpoint a window before the end.
    size_t from = checkpoints.size() - 1;
    while (from > 0 && checkpoints[from].ended > last.ended - options.window_jobs) --from;
    std::printf(" at=%ld rate_at=%.1f rss_at=%.1f at_last=%ld rate_last=%.1f rss_last=%.1f",
                checkpoints[1].ended, rate(checkpoints[1], checkpoints[2]), checkpoints[1].rss_mb,
                checkpoints[from].ended, rate(checkpoints[from], last), checkpoints[from].rss_mb);
  }
  std::printf("\n");
  std::printf(
      "Print-Job answers: %zu, busy answers tried again: %ld, requests sent again on a new "
      "connection: %ld, failed requests: %ld, job ends inotify missed (counted from the "
      "server's queue): %ld\n",
      all.size(), busy_count, reconnect_count, failed_count, recovered_count);
  std::error_code error;
  if (std::getenv("KESTREL_KEEP_BENCH_FILES") == nullptr) std::filesystem::remove_all(dir, error);
  return failed_count == 0 ? 0 : 1;
}
