/*
 * Runs a renderer process around a drawing function, either for one document on standard input or,
 * when serving, for documents whose descriptors arrive over a socket on standard input. Limits are
 * set first; then each document takes the same path: hello, the fault asked for, reading the
 * bytes, and the drawing function, which sends its pages and an end or error record to standard
 * output. A problem with a document is reported as an error record with status 0, while nonzero
 * statuses mean that the process itself could not go on.
 */
#include "documents/render_run.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "documents/render_protocol.h"
#include "documents/renderer_process.h"

namespace kestrel::documents {
namespace {

// A write may take only part of the data, so the loop goes on from where it stopped. _exit ends
// the process at once, without exit handlers.
void WriteAll(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(1);  // the reader is gone
    p += n;
    size -= size_t(n);
  }
}

// Only None returns. Hang uses no processor time, so the processor limit does not end it; Spin
// does use it up, and volatile keeps its loop from being optimized away.
void RunFault(Fault fault) {
  switch (fault) {
    case Fault::None: return;
    case Fault::Abort: std::abort();
    case Fault::Hang:
      for (;;) pause();
    case Fault::Spin: {
      volatile uint64_t turns = 0;
      for (;;) turns = turns + 1;
    }
    case Fault::Exhaust: {
      std::vector<std::unique_ptr<uint8_t[]>> blocks;
      for (;;) {
        blocks.emplace_back(new uint8_t[64 << 20]);
        // Touching the block makes the system really provide its 64 MiB. Under a memory limit the
        // new above ends in bad_alloc, which RenderDocument reports after the blocks are freed.
        std::memset(blocks.back().get(), 1, 64 << 20);
      }
    }
  }
}

bool ReadDocument(int fd, int64_t limit, std::vector<uint8_t>& data, Error& error) {
  const auto too_large = [&] {
    error = {ErrorKind::Unprintable, "The document is larger than the printer application takes (" +
                                         std::to_string(limit >> 20) + " MiB)."};
    return false;
  };
  struct stat st{};
  // A regular file that is too large is refused before any of it is read; a pipe has no size to
  // ask for, so the loop below checks as it goes.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > limit) return too_large();
  // One allocation of the full size avoids regrowing, which would hold the old and the new buffer
  // together under the memory limit.
  if (S_ISREG(st.st_mode)) data.reserve(size_t(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = {ErrorKind::Unprintable, "The document could not be read."};
      return false;
    }
    if (n == 0) return true;
    // Checked before the append, so data never exceeds the limit; a document of exactly limit
    // bytes passes.
    if (int64_t(data.size()) + n > limit) return too_large();
    data.insert(data.end(), buffer, buffer + n);
  }
}

// Greets the parent, runs the fault asked for, reads the document from `fd`
// and draws it; returns the exit status.
int RenderDocument(int fd, const RenderSettings& s, RenderFunction render) {
  Send(EncodeHello());
  try {
    RunFault(s.fault);
    std::vector<uint8_t> data;
    Error error;
    if (!ReadDocument(fd, s.document_bytes, data, error))
      return SendError(error.kind, error.message);
    return render(data, s);
  } catch (const std::bad_alloc&) {
    // The document's bytes are already freed by unwinding here. Pages may have been sent before;
    // the error record then takes the place of the end record.
    return SendError(ErrorKind::Unprintable,
                     "The document needs more memory than the printer application allows.");
  }
}

enum class Received { Document, End, Bad };

// The next request on standard input, received into `buffer`: the
// document's settings, as on the command line, and its descriptor. End when
// the parent has closed the socket.
Received ReceiveDocument(std::vector<char>& buffer, RenderSettings& s, int& document) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec data{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = -1;
  do {
    n = recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Received::End;
  if (n < 0) return Received::Bad;
  document = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    // Only a message with exactly one descriptor counts; otherwise document stays -1 and the
    // request is Bad.
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&document, CMSG_DATA(c), sizeof document);
  }
  std::vector<std::string> arguments;
  // Arguments are separated by NUL bytes: the five bytes of "a", NUL, "bc", NUL give "a" and "bc".
  // The last may lack its NUL, since strnlen stops at the end of the received bytes.
  for (ssize_t at = 0; at < n;) {
    const char* start = buffer.data() + at;
    const size_t length = strnlen(start, size_t(n - at));
    arguments.emplace_back(start, length);
    at += ssize_t(length) + 1;
  }
  // A request cut short could still parse as different settings, so truncation alone makes it Bad.
  // PDF is refused before any hello is sent.
  if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || document < 0 ||
      !ParseRenderArguments(arguments, s) || s.format == Format::Pdf) {
    return Received::Bad;
  }
  return Received::Document;
}

// Arms the processor-time timer for `seconds` of the process's time from
// now; 0 disarms it.
bool ArmTimer(timer_t timer, int32_t seconds) {
  // The interval stays zero, so the timer fires once.
  itimerspec value{};
  value.it_value.tv_sec = seconds;
  return timer_settime(timer, 0, &value, nullptr) == 0;
}

}  // namespace

void Send(const std::vector<uint8_t>& record) { WriteAll(record.data(), record.size()); }

void SendPage(int32_t number, const GrayPage& page) {
  Send(EncodePageHeader(uint32_t(number), uint32_t(page.width()), uint32_t(page.rows())));
  // The pixels go out straight from the picture, without a copy into a record.
  WriteAll(page.data(), size_t(page.bytes()));
}

int SendError(ErrorKind kind, const std::string& message) {
  Send(EncodeError(kind, message));
  return 0;
}

bool SetRenderLimits(const RenderSettings& s) {
  // The hard limit a second above the soft one: SIGXCPU first, which ends
  // the renderer, and SIGKILL should it be caught.
  const rlimit cpu{rlim_t(s.cpu_seconds), rlim_t(s.cpu_seconds) + 1};
  const rlimit memory{rlim_t(s.memory_bytes), rlim_t(s.memory_bytes)};
  const rlimit no_core{0, 0};
  // A memory_bytes of 0 leaves the address space as it is. The core limit of 0 keeps a crash from
  // writing the document's memory to a core file.
  return setrlimit(RLIMIT_CPU, &cpu) == 0 &&
         (s.memory_bytes == 0 || setrlimit(RLIMIT_AS, &memory) == 0) &&
         setrlimit(RLIMIT_CORE, &no_core) == 0;
}

int RenderImage(const std::vector<uint8_t>& data, const RenderSettings& s) {
  GrayPage page;
  Error error;
  // An image counts as page 1. It is decoded even when the ranges leave out page 1, so a damaged
  // file is still reported; a good one then ends with a count of 0.
  if (!ImagePage(data.data(), data.size(), s, page, error))
    return SendError(error.kind, error.message);
  int32_t sent = 0;
  if (PageSelected(s.ranges, 1)) {
    SendPage(1, page);
    sent = 1;
  }
  Send(EncodeEnd(uint32_t(sent)));
  return 0;
}

int RunRenderer(int argc, char** argv, RenderFunction render) {
  RenderSettings s;
  if (!ParseRenderArguments(std::vector<std::string>(argv + 1, argv + argc), s)) {
    std::fprintf(stderr, "usage: kestrel-render format=... (see image_page.h)\n");
    return 2;
  }
  // This and the usage failure return before the hello, so the parent's reader meets the end of
  // the stream instead of a greeting.
  if (!SetRenderLimits(s)) return 127;
  return RenderDocument(STDIN_FILENO, s, render);
}

int ServeDocuments(int argc, char** argv, RenderFunction render) {
  constexpr std::string_view kMemory = "memory-bytes=";
  int64_t memory_bytes = -1;
  const std::string_view limit = argc == 3 ? std::string_view(argv[2]) : std::string_view();
  const auto [end, error] = limit.substr(0, kMemory.size()) == kMemory
                                ? std::from_chars(limit.data() + kMemory.size(),
                                                  limit.data() + limit.size(), memory_bytes)
                                : std::from_chars_result{nullptr, std::errc::invalid_argument};
  // The number must reach the end of the argument: "memory-bytes=64x" parses as 64 but is refused,
  // as are a missing number and a negative one.
  if (error != std::errc() || end != limit.data() + limit.size() || memory_bytes < 0) {
    std::fprintf(stderr, "usage: kestrel-render serve memory-bytes=N\n");
    return 2;
  }
  // The processor time of each document is counted by a timer of the
  // process's own clock, armed for the document: its signal, SIGXCPU, ends
  // the renderer as the limit of a renderer of one document does.
  const rlimit memory{rlim_t(memory_bytes), rlim_t(memory_bytes)};
  const rlimit no_core{0, 0};
  sigevent expiry{};
  expiry.sigev_notify = SIGEV_SIGNAL;
  expiry.sigev_signo = SIGXCPU;
  timer_t timer{};
  if ((memory_bytes > 0 && setrlimit(RLIMIT_AS, &memory) != 0) ||
      setrlimit(RLIMIT_CORE, &no_core) != 0 ||
      timer_create(CLOCK_PROCESS_CPUTIME_ID, &expiry, &timer) != 0)
    return 127;
  std::vector<char> request(kMaxRequestBytes);
  for (;;) {
    // Fresh settings for each request, so that no option carries over from the previous document.
    RenderSettings s;
    int document = -1;
    switch (ReceiveDocument(request, s, document)) {
      case Received::End: return 0;
      case Received::Bad: return 2;
      case Received::Document: break;
    }
    // The time is relative to what the process has already used: with 50 seconds spent and a limit
    // of 10, the signal comes at 60.
    if (!ArmTimer(timer, s.cpu_seconds)) return 127;
    // The status is not needed, since the records have already told the parent how the document
    // went.
    RenderDocument(document, s, render);
    close(document);
    // Disarmed so that time left over from this document cannot run out while the next request is
    // being received.
    if (!ArmTimer(timer, 0)) return 127;
    // An idle renderer keeps nothing of the document it read.
    malloc_trim(0);
  }
}

}  // namespace kestrel::documents
