#include "documents/render_run.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "documents/render_protocol.h"

namespace kestrel::documents {
namespace {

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
        std::memset(blocks.back().get(), 1, 64 << 20);
      }
    }
  }
}

bool ReadDocument(int64_t limit, std::vector<uint8_t>& data, Error& error) {
  const auto too_large = [&] {
    error = {ErrorKind::Unprintable, "The document is larger than the printer application takes (" +
                                         std::to_string(limit >> 20) + " MiB)."};
    return false;
  };
  struct stat st{};
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > limit)
    return too_large();
  if (S_ISREG(st.st_mode)) data.reserve(size_t(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = {ErrorKind::Unprintable, "The document could not be read."};
      return false;
    }
    if (n == 0) return true;
    if (int64_t(data.size()) + n > limit) return too_large();
    data.insert(data.end(), buffer, buffer + n);
  }
}

}  // namespace

void Send(const std::vector<uint8_t>& record) { WriteAll(record.data(), record.size()); }

void SendPage(int32_t number, const GrayPage& page) {
  Send(EncodePageHeader(uint32_t(number), uint32_t(page.width()), uint32_t(page.rows())));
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
  return setrlimit(RLIMIT_CPU, &cpu) == 0 &&
         (s.memory_bytes == 0 || setrlimit(RLIMIT_AS, &memory) == 0) &&
         setrlimit(RLIMIT_CORE, &no_core) == 0;
}

int RenderImage(const std::vector<uint8_t>& data, const RenderSettings& s) {
  GrayPage page;
  Error error;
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
  if (!SetRenderLimits(s)) return 127;
  Send(EncodeHello());
  try {
    RunFault(s.fault);
    std::vector<uint8_t> data;
    Error error;
    if (!ReadDocument(s.document_bytes, data, error)) return SendError(error.kind, error.message);
    return render(data, s);
  } catch (const std::bad_alloc&) {
    return SendError(ErrorKind::Unprintable,
                     "The document needs more memory than the printer application allows.");
  }
}

}  // namespace kestrel::documents
