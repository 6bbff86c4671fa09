// The parent's side of a document: starts kestrel-render under its limits,
// reads its records through the checking reader, and turns every way the
// child can fail into an error of the job.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "documents/documents.h"
#include "documents/image_page.h"
#include "documents/placement.h"
#include "documents/render_protocol.h"

extern char** environ;

// AddressSanitizer reserves terabytes of address space for its shadow
// memory: under it the child's address space cannot be limited.
#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KESTREL_ADDRESS_SANITIZER
#define KESTREL_ADDRESS_SANITIZER 0
#endif

namespace kestrel::documents {
namespace {

using Clock = std::chrono::steady_clock;

// How long a child that has closed its output or sent its last record may
// take to exit before it is killed.
constexpr auto kExitGrace = std::chrono::seconds(2);

// Reads the child's pipe, giving up at the deadline or when the job is
// cancelled; polls in short steps so that a cancellation is seen soon.
class PipeSource : public ByteSource {
 public:
  int fd = -1;
  Clock::time_point deadline;
  const JobContext* job = nullptr;
  bool timed_out = false;
  bool was_cancelled = false;

  ReadStatus Read(uint8_t* data, size_t size) override {
    while (size > 0) {
      if (job->Cancelled()) {
        was_cancelled = true;
        return ReadStatus::Failed;
      }
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        timed_out = true;
        return ReadStatus::Failed;
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, int(std::min<int64_t>(ms + 1, 100)));
      if (ready < 0 && errno != EINTR) return ReadStatus::Failed;
      if (ready <= 0) continue;
      const ssize_t n = read(fd, data, size);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return ReadStatus::Failed;
      }
      if (n == 0) return ReadStatus::Eof;
      data += n;
      size -= size_t(n);
    }
    return ReadStatus::Ok;
  }
};

// A descriptor above standard error, so that the child's dup2 calls onto 0,
// 1 and 2 cannot overwrite one another.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// Starts the renderer on `input`, `output` and `errors` as its standard
// descriptors, with none of the server's other descriptors, its signals
// blocked or ignored, or its memory: posix_spawn does not copy the server's
// page tables, which fork would, making every later write of the server's
// threads a copy-on-write fault. The renderer sets its own limits from its
// arguments before it reads the document. The child's pid, or -1.
pid_t SpawnRenderer(char* const argv[], int input, int output, int errors) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXCPU);
  pid_t pid = -1;
  if (posix_spawn_file_actions_adddup2(&actions, input, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, output, 1) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, errors, 2) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
      posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string Describe(int status) {
  char text[96];
  if (WIFSIGNALED(status)) {
    std::snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
  } else {
    std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
  }
  return text;
}

}  // namespace

struct Document::Child {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  bool finished = false;
  bool greeted = false;
  PipeSource source;
  std::unique_ptr<RecordReader> reader;

  // Waits for the child to exit, killing it first or after the grace time.
  void Reap(bool kill_now) {
    if (pid <= 0 || reaped) return;
    if (!kill_now && ExitsWithin(kExitGrace)) {
      while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
      return;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }

  // Whether the child exits within `grace`: its pidfd is readable once it
  // has, so that the wait ends as it exits. Without pidfds (kernels before
  // 5.3) waitpid is asked every 2 ms, and reaps it.
  bool ExitsWithin(Clock::duration grace) {
    const auto until = Clock::now() + grace;
    // Called by number: Debian 12's <sys/pidfd.h> declares it without C linkage.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      int ready = 0;
      do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{fd, POLLIN, 0};
        ready = poll(&p, 1, int(std::max<int64_t>(left.count(), 0)));
      } while (ready < 0 && errno == EINTR);
      close(fd);
      return ready > 0;
    }
    while (Clock::now() < until) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) {
        reaped = true;
        return true;
      }
      usleep(2000);
    }
    return false;
  }

  ~Child() {
    Reap(true);
    if (source.fd >= 0) close(source.fd);
  }
};

Document::Document() = default;
Document::~Document() = default;

bool Document::Fail(ErrorKind kind, std::string message) {
  error_ = {kind, std::move(message)};
  if (child_) {
    child_->finished = true;
    child_->Reap(true);
  }
  return false;
}

bool Document::Open(const std::string& path, const Request& request) {
  child_.reset();
  error_ = Error{};
  page_number_ = 0;
  request_ = request;
  copies_ = request.copies;
  return RequestUsable(request) && StartChild(path) && Greeted();
}

bool Document::RequestUsable(const Request& request) {
  const Limits& limits = request.limits;
  if (!MediaValid(request.media)) {
    return Fail(ErrorKind::Unprintable, "The media size is not one the printer can print on.");
  }
  for (const PageRange& r : request.ranges) {
    if (r.first < 1 || r.last < r.first) {
      return Fail(ErrorKind::Unprintable, "The page ranges are not valid.");
    }
  }
  if (request.copies < 1 || request.renderer.empty() || limits.cpu_seconds < 1 ||
      limits.page_seconds < 1 || limits.memory_bytes < 1 || limits.document_bytes < 1 ||
      limits.document_bytes > INT32_MAX || limits.image_pixels < 1) {
    return Fail(ErrorKind::Unprintable, "The document cannot be printed with these settings.");
  }
  return true;
}

namespace {

// The renderer's command line for `request`: its program, then its settings.
std::vector<std::string> RendererArguments(const Request& request) {
  const Limits& limits = request.limits;
  RenderSettings settings;
  settings.format = request.format;
  settings.media = request.media;
  settings.scaling = request.scaling;
  settings.orientation = request.orientation;
  settings.ranges = request.ranges;
  settings.document_bytes = limits.document_bytes;
  settings.image_pixels = limits.image_pixels;
  settings.cpu_seconds = limits.cpu_seconds;
  settings.memory_bytes = ChildMemoryLimited() ? limits.memory_bytes : 0;
  settings.fault = request.fault;
  std::vector<std::string> args = RenderArguments(settings);
  args.insert(args.begin(), request.renderer);
  return args;
}

}  // namespace

bool Document::StartChild(const std::string& path) {
  std::vector<std::string> args = RendererArguments(request_);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int document = AboveStandard(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (document < 0) return Fail(ErrorKind::Unprintable, "The document file could not be opened.");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    close(document);
    return Fail(ErrorKind::Unprintable, "The document renderer could not be started.");
  }
  const int out_read = AboveStandard(fds[0]);
  const int out_write = AboveStandard(fds[1]);
  const int null = AboveStandard(open("/dev/null", O_WRONLY | O_CLOEXEC));
  const pid_t pid = out_read >= 0 && out_write >= 0 && null >= 0
                        ? SpawnRenderer(argv.data(), document, out_write, null)
                        : -1;
  for (int fd : {document, out_write, null}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) {
    if (out_read >= 0) close(out_read);
    return Fail(ErrorKind::Unprintable, "The document renderer could not be started.");
  }

  child_ = std::make_unique<Child>();
  child_->pid = pid;
  child_->source.fd = out_read;
  child_->source.job = &request_.job;
  PageRule rule;
  rule.width = PictureSide(request_.media.width);
  rule.height = PictureSide(request_.media.length);
  rule.ranges = request_.ranges;
  child_->reader = std::make_unique<RecordReader>(child_->source, std::move(rule), request_.job);
  return true;
}

bool Document::Greeted() {
  child_->source.deadline = Clock::now() + std::chrono::seconds(request_.limits.page_seconds);
  const ParseResult hello = child_->reader->ReadHello();
  if (hello != ParseResult::Ok) return ChildFailed(hello, "its first record is not a greeting");
  child_->greeted = true;
  return true;
}

bool Document::NextPage(GrayPage& page) {
  if (!child_ || child_->finished) return false;
  child_->source.deadline = Clock::now() + std::chrono::seconds(request_.limits.page_seconds);
  for (;;) {
    Record record;
    std::string detail;
    const ParseResult result = child_->reader->Next(record, detail);
    if (result != ParseResult::Ok) return ChildFailed(result, detail);
    switch (record.type) {
      case RecordType::Log: WriteLog(request_.job, "%s", record.text.c_str()); continue;
      case RecordType::Page:
        page = std::move(record.picture);
        page_number_ = record.number;
        return true;
      case RecordType::End:
        child_->finished = true;
        child_->Reap(false);
        return false;
      case RecordType::Error:
        error_ = {record.kind, record.text};
        child_->finished = true;
        child_->Reap(false);
        return false;
    }
  }
}

bool Document::ChildFailed(ParseResult result, const std::string& detail) {
  Child& c = *child_;
  if (c.source.was_cancelled) return Fail(ErrorKind::Cancelled, "The job was cancelled.");
  if (c.source.timed_out) {
    return Fail(ErrorKind::Unprintable, "The document took longer than " +
                                            std::to_string(request_.limits.page_seconds) +
                                            " seconds to render a page, and was stopped.");
  }
  switch (result) {
    case ParseResult::Malformed:
      return Fail(ErrorKind::Unprintable, "The document renderer sent a malformed record (" +
                                              detail + ") and was stopped.");
    case ParseResult::NoMemory:
      return Fail(ErrorKind::Unprintable, "There was not enough memory for the page.");
    case ParseResult::Failed:
      return Fail(ErrorKind::Unprintable, "The document renderer's output could not be read.");
    default: break;
  }
  // The output ended early: the child crashed, was killed, or never started.
  c.finished = true;
  c.Reap(false);
  const int status = c.status;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    return Fail(ErrorKind::Unprintable,
                "The document needed more than " + std::to_string(request_.limits.cpu_seconds) +
                    " seconds of processor time to render, and was stopped.");
  }
  if (!c.greeted && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return Fail(ErrorKind::Unprintable, "The document renderer could not be started.");
  }
  return Fail(ErrorKind::Unprintable, "The document renderer stopped unexpectedly (" +
                                          Describe(status) + ") while reading the document.");
}

bool ChildMemoryLimited() { return !KESTREL_ADDRESS_SANITIZER; }

bool FormatFromMimeType(std::string_view mime_type, Format& format) {
  if (mime_type == "application/pdf") {
    format = Format::Pdf;
  } else if (mime_type == "image/png") {
    format = Format::Png;
  } else if (mime_type == "image/jpeg") {
    format = Format::Jpeg;
  } else {
    return false;
  }
  return true;
}

bool ScalingFromKeyword(std::string_view keyword, Scaling& scaling) {
  static constexpr std::pair<std::string_view, Scaling> kKeywords[] = {
      {"auto", Scaling::Auto}, {"auto-fit", Scaling::AutoFit}, {"fill", Scaling::Fill},
      {"fit", Scaling::Fit},   {"none", Scaling::None},
  };
  for (const auto& [name, value] : kKeywords) {
    if (keyword == name) {
      scaling = value;
      return true;
    }
  }
  return false;
}

bool OrientationFromEnum(int32_t value, Orientation& orientation) {
  if (value < 3 || value > 7) return false;
  orientation = Orientation(value);
  return true;
}

Media MediaFromHundredthsMm(int32_t width, int32_t length, int32_t left, int32_t right, int32_t top,
                            int32_t bottom) {
  const auto dots = [](int32_t hundredths) {
    return int32_t(std::llround(double(hundredths) * kDotsPerMm / 100.0));
  };
  return Media{dots(width), dots(length), dots(left), dots(right), dots(top), dots(bottom)};
}

const char* JobStateReason(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None: return "none";
    case ErrorKind::Format: return "document-format-error";
    case ErrorKind::Password: return "document-password-error";
    case ErrorKind::Unprintable: return "document-unprintable-error";
    case ErrorKind::Cancelled: return "job-canceled-by-user";
  }
  return "none";
}

}  // namespace kestrel::documents
