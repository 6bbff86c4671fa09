// The parent's side of a document: starts kestrel-render under its limits,
// reads its records through the checking reader, and turns every way the
// child can fail into an error of the job.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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
// Always defined as 0 or 1, so that ChildMemoryLimited can use it in an ordinary expression.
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
  // Covers one whole wait, not one read: Open sets it for the greeting and NextPage sets it again
  // on each call.
  Clock::time_point deadline;
  // Points into the Document's own request_, which outlives the child's use of it.
  const std::function<bool()>* cancelled = nullptr;
  // This flag and the next tell ChildFailed why a read gave Failed, since the status alone does
  // not distinguish a timeout or a cancellation from a read error.
  bool timed_out = false;
  bool was_cancelled = false;

  // Returns Ok only once all `size` bytes are in, since a pipe may deliver them in pieces. End of
  // file partway through gives Eof, even if some bytes have arrived.
  ReadStatus Read(uint8_t* data, size_t size) override {
    while (size > 0) {
      // The first test is needed because calling an empty std::function throws.
      if (*cancelled && (*cancelled)()) {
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
      // One is added because the conversion cuts off fractions: with 0.4 ms left, poll waits 1 ms
      // instead of returning at once and spinning. The cap of 100 ms bounds how long a
      // cancellation goes unnoticed here.
      const int ready = poll(&p, 1, int(std::min<int64_t>(ms + 1, 100)));
      if (ready < 0 && errno != EINTR) return ReadStatus::Failed;
      // A poll that ran out or was interrupted goes back to the cancellation and deadline checks.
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
  // A negative descriptor passes through, so callers can wrap open directly and test the result
  // once. The old descriptor is closed even when the move fails, so the caller has nothing left to
  // release.
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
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
  // Once set, the pid is no longer ours and may be reused by the system, so it must not be
  // signalled again.
  bool reaped = false;
  int status = 0;
  // No more records will be read; NextPage then returns false at once.
  bool finished = false;
  // Lets ChildFailed tell a program that never started from one that later exits with 127.
  bool greeted = false;
  PipeSource source;
  std::unique_ptr<RecordReader> reader;

  // Waits for the child to exit, killing it first or after the grace time.
  void Reap(bool kill_now) {
    if (pid <= 0 || reaped) return;
    if (!kill_now) {
      const auto until = Clock::now() + kExitGrace;
      while (Clock::now() < until) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // An error such as having no such child also ends the wait; `status` then keeps its
        // earlier value.
        if (r == pid || (r < 0 && errno != EINTR)) {
          reaped = true;
          return;
        }
        usleep(2000);
      }
    }
    // The child has not been waited for yet, so its pid still belongs to it, even if it has just
    // exited.
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }

  ~Child() {
    Reap(true);
    if (source.fd >= 0) close(source.fd);
  }
};

// Defined here, where Child is complete, because the unique_ptr needs the full type to delete it.
Document::Document() = default;
Document::~Document() = default;

// Always returns false, so that callers can end with `return Fail(...)`. A child already reaped is
// left alone by Reap, so this also works after ChildFailed has collected its status.
bool Document::Fail(ErrorKind kind, std::string message) {
  error_ = {kind, std::move(message)};
  if (child_) {
    child_->finished = true;
    child_->Reap(true);
  }
  return false;
}

bool Document::Open(const std::string& path, const Request& request) {
  // Kills and reaps any child of an earlier Open before its request is replaced.
  child_.reset();
  error_ = Error{};
  page_number_ = 0;
  request_ = request;
  copies_ = request.copies;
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

  RenderSettings settings;
  settings.format = request.format;
  settings.media = request.media;
  settings.scaling = request.scaling;
  settings.orientation = request.orientation;
  settings.ranges = request.ranges;
  settings.document_bytes = limits.document_bytes;
  settings.image_pixels = limits.image_pixels;
  settings.fault = request.fault;
  std::vector<std::string> args = RenderArguments(settings);
  args.insert(args.begin(), request.renderer);
  // Built before fork, because allocating memory in the child of a threaded process could
  // deadlock. The pointers refer to the strings in `args`, which must not change until execv.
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

  // The soft limit raises SIGXCPU, which ChildFailed recognises; the hard limit kills a second
  // later if that signal did not end the child. For 60 seconds these are 60 and 61.
  const rlimit cpu{rlim_t(limits.cpu_seconds), rlim_t(limits.cpu_seconds) + 1};
  const rlimit memory{rlim_t(limits.memory_bytes), rlim_t(limits.memory_bytes)};
  const rlimit no_core{0, 0};
  // A descriptor that could not be had counts as a failed fork, so both cases share the cleanup
  // below.
  const pid_t pid = out_read >= 0 && out_write >= 0 && null >= 0 ? fork() : -1;
  if (pid == 0) {
    // Only calls that are safe between fork and exec in a threaded process.
    sigset_t none;
    // The signal mask and ignored signals survive exec, so the parent's settings would otherwise
    // carry over into the renderer.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXCPU, SIG_DFL);
    // The document becomes standard input and the pipe standard output; dup2 leaves the copies
    // open across exec. Exit status 127 marks a failed start for ChildFailed.
    if (dup2(document, 0) < 0 || dup2(out_write, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    // Also closes descriptors that other parts of the process opened without close-on-exec.
    close_range(3, ~0U, 0);
    if (setrlimit(RLIMIT_CPU, &cpu) != 0 ||
        (ChildMemoryLimited() && setrlimit(RLIMIT_AS, &memory) != 0) ||
        setrlimit(RLIMIT_CORE, &no_core) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must close its copy of the pipe's write end, or reading would never see end of file
  // after the child exits.
  for (int fd : {document, out_write, null}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) {
    if (out_read >= 0) close(out_read);
    return Fail(ErrorKind::Unprintable, "The document renderer could not be started.");
  }

  // From here the Child owns the process and the pipe, so every later failure is cleaned up
  // through it.
  child_ = std::make_unique<Child>();
  child_->pid = pid;
  child_->source.fd = out_read;
  child_->source.cancelled = &request_.cancelled;
  child_->source.deadline = Clock::now() + std::chrono::seconds(limits.page_seconds);
  PageRule rule;
  rule.width = PictureSide(request.media.width);
  rule.height = PictureSide(request.media.length);
  rule.ranges = request.ranges;
  child_->reader = std::make_unique<RecordReader>(child_->source, std::move(rule));
  const ParseResult hello = child_->reader->ReadHello();
  if (hello != ParseResult::Ok)
    return ChildFailed(int(hello), "its first record is not a greeting");
  child_->greeted = true;
  return true;
}

bool Document::NextPage(GreyPicture& page) {
  // error_ is left as it was, so calling again after the end or a failure gives the same answer.
  if (!child_ || child_->finished) return false;
  // Time the caller spends between pages does not count, but log records do not extend the wait.
  child_->source.deadline = Clock::now() + std::chrono::seconds(request_.limits.page_seconds);
  for (;;) {
    Record record;
    std::string detail;
    const ParseResult result = child_->reader->Next(record, detail);
    if (result != ParseResult::Ok) return ChildFailed(int(result), detail);
    switch (record.type) {
      case RecordType::Log:
        if (request_.log) request_.log(record.text);
        continue;
      case RecordType::Page:
        page = std::move(record.picture);
        page_number_ = record.number;
        return true;
      case RecordType::End:
        // Reap(false) gives the child the grace time to exit by itself; error_ stays None, which
        // marks a normal end.
        child_->finished = true;
        child_->Reap(false);
        return false;
      case RecordType::Error:
        // Set directly rather than through Fail, which would kill the child without the grace
        // time.
        error_ = {record.kind, record.text};
        child_->finished = true;
        child_->Reap(false);
        return false;
    }
  }
}

bool Document::NextPage(GrayPage& page, const JobContext& job) {
  GreyPicture picture;
  if (!NextPage(picture)) return false;
  // The copy below relies on the width being a multiple of 8: 640 pixels become 80 line bytes, and
  // bytes() counts 640 a row again.
  page = GrayPage::Allocate(picture.width / 8, picture.height, BufferKind::GrayPage, job);
  if (!page) return Fail(ErrorKind::Unprintable, "There was not enough memory for the page.");
  std::memcpy(page.data(), picture.pixels.get(), page.bytes());
  return true;
}

bool Document::ChildFailed(int result, const std::string& detail) {
  Child& c = *child_;
  // The flags are tested first because both cases also arrive as Failed and would be reported as
  // unreadable output.
  if (c.source.was_cancelled) return Fail(ErrorKind::Cancelled, "The job was cancelled.");
  if (c.source.timed_out) {
    return Fail(ErrorKind::Unprintable, "The document took longer than " +
                                            std::to_string(request_.limits.page_seconds) +
                                            " seconds to render a page, and was stopped.");
  }
  switch (ParseResult(result)) {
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
  // Waiting before killing keeps the child's real exit status; an immediate SIGKILL could hide it
  // behind signal 9.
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

// The match is exact, so other letter case or added parameters give false, with `format`
// unchanged.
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
  // The enumerators run from 3 to 7 without gaps, so the range test is enough to make the cast
  // valid.
  if (value < 3 || value > 7) return false;
  orientation = Orientation(value);
  return true;
}

Media MediaFromHundredthsMm(int32_t width, int32_t length, int32_t left, int32_t right, int32_t top,
                            int32_t bottom) {
  const auto dots = [](int32_t hundredths) {
    // The product is made in double, so it cannot overflow an int: 8000 gives 640 dots, and 7
    // gives 0.56, rounded to 1.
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
