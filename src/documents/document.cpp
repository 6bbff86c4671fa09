// The parent's side of a document: starts kestrel-render under its limits
// (or hands an image to a renderer of the request's pool), reads its records
// through the checking reader, and turns every way the child can fail into an
// error of the job.
#include <fcntl.h>
#include <poll.h>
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
#include "documents/renderer_pool.h"
#include "documents/renderer_process.h"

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
// Defined in either case, as 1 or 0, so that ordinary code such as ChildMemoryLimited can use it
// as a value and not only under #if.
#define KESTREL_ADDRESS_SANITIZER 0
#endif

namespace kestrel::documents {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the child's pipe, giving up at the deadline or when the job is
// cancelled; polls in short steps so that a cancellation is seen soon.
class PipeSource : public ByteSource {
 public:
  int fd = -1;
  // An absolute time, not a span for one read: a record that arrives in many small pieces still
  // has to be complete by then. The owner sets it anew before the greeting and before each page.
  Clock::time_point deadline;
  const JobContext* job = nullptr;
  // These two flags tell a deadline and a cancellation from a real read error, since Read returns
  // Failed for all three; ChildFailed and the retry in StartServed look at them.
  bool timed_out = false;
  bool was_cancelled = false;

  // Fills the whole of `data` or fails: Ok means that all `size` bytes arrived. Eof is returned
  // even when some bytes were read first, so the contents of `data` count only after Ok.
  ReadStatus Read(uint8_t* data, size_t size) override {
    while (size > 0) {
      // Asked on every turn, also between two pieces of one record, so that a child that keeps
      // sending cannot hold off a cancellation or the deadline.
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
      // The cast above drops fractions of a millisecond, so 1 is added: with 0.4 ms left, poll
      // waits 1 ms instead of returning at once in a busy loop. The cap of 100 bounds how late a
      // cancellation is noticed: 250.7 ms left gives a wait of 100, 30.2 ms left gives 31.
      const int ready = poll(&p, 1, int(std::min<int64_t>(ms + 1, 100)));
      if (ready < 0 && errno != EINTR) return ReadStatus::Failed;
      // A wait that ran out (0) and one broken by a signal (EINTR) both go back to the checks at
      // the top of the loop.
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

// Puts a wait status into words for the job's error message: a child killed by signal 11 gives
// "signal 11", one that returned 1 gives "exit status 1". The signal is tested first because
// WEXITSTATUS means something only for a normal exit.
std::string Describe(int status) {
  char text[96];
  if (WIFSIGNALED(status)) {
    std::snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
  } else {
    std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
  }
  return text;
}

// The child's address-space limit: none in builds with AddressSanitizer.
int64_t MemoryLimit(const Limits& limits) { return ChildMemoryLimited() ? limits.memory_bytes : 0; }

// The renderer's settings for the document of `request`.
std::vector<std::string> DocumentArguments(const Request& request) {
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
  settings.memory_bytes = MemoryLimit(limits);
  settings.fault = request.fault;
  return RenderArguments(settings);
}

// The size of the arguments as a request, with one byte more for each: "png" and "fit" make 4 + 4
// = 8. Served compares it with the largest request allowed.
size_t RequestBytes(const std::vector<std::string>& args) {
  size_t bytes = 0;
  for (const std::string& a : args) bytes += a.size() + 1;
  return bytes;
}

}  // namespace

// One running renderer and the state of reading from it. It lives on the heap and `source` is
// declared before `reader`, so the source the reader works on keeps its address and is destroyed
// after the reader.
struct Document::Child {
  std::unique_ptr<RendererProcess> process;
  RendererPool* pool = nullptr;  // where a serving renderer goes back after a clean end
  // Set once no more records are to be read, after a clean end, an error or a failure; NextPage
  // then returns false without touching the pipe.
  bool finished = false;
  // Set when the greeting has been read. Until then an exit status of 127 is taken to mean that
  // the renderer never started.
  bool greeted = false;
  PipeSource source;
  std::unique_ptr<RecordReader> reader;
};

// Constructor and destructor are defined here, after Child, because destroying child_ needs the
// complete type.
Document::Document() = default;
Document::~Document() = default;

// Records the error and puts an end to the child, if there is one. The result is false in every
// case, so that callers can return the call itself.
bool Document::Fail(ErrorKind kind, std::string message) {
  error_ = {kind, std::move(message)};
  if (child_) {
    child_->finished = true;
    if (child_->process) child_->process->Reap(true);
  }
  return false;
}

bool Document::Open(const std::string& path, const Request& request) {
  // The previous document's child goes first, so that a failure in the checks below finds no child
  // to reap.
  child_.reset();
  error_ = Error{};
  page_number_ = 0;
  request_ = request;
  copies_ = request.copies;
  if (!RequestUsable(request)) return false;
  const std::vector<std::string> args = DocumentArguments(request);
  // StartServed reads the greeting itself, since it may have to try another renderer; only the
  // child started for this one document needs Greeted here.
  return Served(args) ? StartServed(path, args) : StartChild(path, args) && Greeted();
}

// Checks the request before any file is opened or process started. A range of 3 to 3 is valid, 5
// to 2 is not; an empty list passes, and ranges are not compared with each other. A memory limit
// of 0 is refused because 0 is how MemoryLimit says "no limit".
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

// Whether a pool renderer can take the document: the request must bring a pool, the format must be
// an image one, and the arguments must fit in one request. Everything else, PDF included, gets a
// child of its own.
bool Document::Served(const std::vector<std::string>& args) const {
  return request_.renderers != nullptr && request_.format != Format::Pdf &&
         RequestBytes(args) <= kMaxRequestBytes;
}

void Document::Attach(std::unique_ptr<RendererProcess> process, RendererPool* pool) {
  child_ = std::make_unique<Child>();
  // The descriptor is fetched before the process is moved into the child; afterwards `process` is
  // null.
  child_->source.fd = process->records();
  child_->process = std::move(process);
  child_->pool = pool;
  // Points at the Document's own copy of the request, so this copy has to stay in place while the
  // child is read.
  child_->source.job = &request_.job;
  PageRule rule;
  // The page size and ranges the reader goes by are worked out here from the request, not taken
  // from what the child says.
  rule.width = PictureSide(request_.media.width);
  rule.height = PictureSide(request_.media.length);
  rule.ranges = request_.ranges;
  child_->reader = std::make_unique<RecordReader>(child_->source, std::move(rule), request_.job);
}

bool Document::StartChild(const std::string& path, std::vector<std::string> args) {
  const int document = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (document < 0) return Fail(ErrorKind::Unprintable, "The document file could not be opened.");
  args.insert(args.begin(), request_.renderer);
  std::unique_ptr<RendererProcess> process = RendererProcess::StartForDocument(args, document);
  if (!process) return Fail(ErrorKind::Unprintable, "The document renderer could not be started.");
  Attach(std::move(process), nullptr);
  return true;
}

bool Document::StartServed(const std::string& path, const std::vector<std::string>& args) {
  const int document = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (document < 0) return Fail(ErrorKind::Unprintable, "The document file could not be opened.");
  RendererPool& pool = *request_.renderers;
  for (;;) {
    // Reset for each attempt: another one is made only after a renderer that the pool marked as
    // reused, so the first one not so marked settles the outcome.
    bool reused = false;
    std::unique_ptr<RendererProcess> process =
        pool.Take(request_.renderer, MemoryLimit(request_.limits), reused);
    if (!process) {
      close(document);
      return Fail(ErrorKind::Unprintable, "The document renderer could not be started.");
    }
    const bool sent = process->SendDocument(args, document);
    // Replaces the child of a failed attempt, flags included. The document's descriptor stays open
    // over all attempts and is closed once the loop is left.
    Attach(std::move(process), &pool);
    // A request that could not be sent counts as output that ended early, without waiting for a
    // greeting.
    const ParseResult hello = sent ? ReadHello() : ParseResult::Eof;
    // A renderer that ended while it was idle (killed from outside) fails
    // before its greeting, before it did anything with the document: a
    // fresh one takes the document.
    if (hello != ParseResult::Ok && reused && !child_->source.was_cancelled &&
        !child_->source.timed_out)
      continue;
    close(document);
    return Greeted(hello);
  }
}

ParseResult Document::ReadHello() {
  child_->source.deadline = Clock::now() + std::chrono::seconds(request_.limits.page_seconds);
  return child_->reader->ReadHello();
}

bool Document::Greeted() { return Greeted(ReadHello()); }

bool Document::Greeted(ParseResult hello) {
  if (hello != ParseResult::Ok) return ChildFailed(hello, "its first record is not a greeting");
  child_->greeted = true;
  return true;
}

// A renderer from the pool goes back to it and leaves child_->process null; `finished` then keeps
// NextPage away from a pipe that is no longer this document's.
void Document::EndedCleanly() {
  child_->finished = true;
  if (child_->pool) {
    child_->pool->Give(std::move(child_->process));
  } else {
    child_->process->Reap(false);
  }
}

// Unlike after a clean end, the renderer is not given back, even when it came from the pool.
void Document::EndedWithError() {
  child_->finished = true;
  child_->process->Dismiss();
  child_->process->Reap(false);
}

// Returns false both at the end of the document and on an error; error_, cleared by Open, tells
// them apart. `page` is replaced only when a page arrives.
bool Document::NextPage(GrayPage& page) {
  if (!child_ || child_->finished) return false;
  // Set once, outside the loop, so that log records do not win the child more time for its page.
  child_->source.deadline = Clock::now() + std::chrono::seconds(request_.limits.page_seconds);
  for (;;) {
    Record record;
    std::string detail;
    const ParseResult result = child_->reader->Next(record, detail);
    if (result != ParseResult::Ok) return ChildFailed(result, detail);
    switch (record.type) {
      // The child's text is passed as an argument, never as the format, so a % in it is logged as
      // it stands.
      case RecordType::Log: WriteLog(request_.job, "%s", record.text.c_str()); continue;
      case RecordType::Page:
        page = std::move(record.picture);
        page_number_ = record.number;
        return true;
      case RecordType::End: EndedCleanly(); return false;
      case RecordType::Error:
        error_ = {record.kind, record.text};
        EndedWithError();
        return false;
    }
  }
}

bool Document::ChildFailed(ParseResult result, const std::string& detail) {
  Child& c = *child_;
  // Cancellation and timeout come before the switch, which would otherwise report them as output
  // that could not be read.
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
  c.process->Reap(false);
  // Read before any call to Fail below, which reaps the process again.
  const int status = c.process->status();
  // The kernel sends SIGXCPU when a process uses up its processor time limit, so this end gets a
  // message of its own.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    return Fail(ErrorKind::Unprintable,
                "The document needed more than " + std::to_string(request_.limits.cpu_seconds) +
                    " seconds of processor time to render, and was stopped.");
  }
  // 127 is the customary status when a program could not be executed. After a greeting the
  // renderer clearly did run, so the same status is then reported as an unexpected stop.
  if (!c.greeted && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return Fail(ErrorKind::Unprintable, "The document renderer could not be started.");
  }
  return Fail(ErrorKind::Unprintable, "The document renderer stopped unexpectedly (" +
                                          Describe(status) + ") while reading the document.");
}

bool ChildMemoryLimited() { return !KESTREL_ADDRESS_SANITIZER; }

// Matches the exact lower-case name alone: "image/PNG" or a type with parameters gives false and
// leaves `format` as it was.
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
  // The accepted numbers are cast as they are, so the enumerators of Orientation have to carry the
  // values 3 to 7.
  if (value < 3 || value > 7) return false;
  orientation = Orientation(value);
  return true;
}

// Rounds each measure on its own to the nearest dot, so 10000 (100 mm) becomes 100 x kDotsPerMm.
// The product is formed in double, where it cannot overflow 32 bits. Nothing is checked here;
// RequestUsable refuses unusable media later.
Media MediaFromHundredthsMm(int32_t width, int32_t length, int32_t left, int32_t right, int32_t top,
                            int32_t bottom) {
  const auto dots = [](int32_t hundredths) {
    return int32_t(std::llround(double(hundredths) * kDotsPerMm / 100.0));
  };
  return Media{dots(width), dots(length), dots(left), dots(right), dots(top), dots(bottom)};
}

// The strings are IPP job-state-reasons keywords, which clients compare literally, so their
// spelling must stay, "canceled" with one l included.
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
