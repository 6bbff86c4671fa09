// Where the printer stream goes. The stream functions hand every write to one
// sink, so the boundaries of the writes (one per framing call, two per band)
// are kept and a test can look at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Hands `size` bytes to the printer as one write.
  virtual void Write(const uint8_t* data, size_t size) = 0;
  // Pushes out anything held back; called after every page.
  virtual void Flush() = 0;
};

// Writes to a file descriptor, holding writes smaller than its buffer back
// until the buffer is full, Flush is called or the sink goes away, so that a
// page's bands leave in a few large writes, in their order. Every byte is
// written out: a short count or EINTR is retried, a write that fails outright
// (EPIPE, EIO) ends that write. Nothing is reported, as the printer stream
// has no one to report to.
class FdSink final : public OutputSink {
 public:
  static constexpr size_t kBufferBytes = 64 * 1024;

  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() override { Flush(); }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  void Write(const uint8_t* data, size_t size) override;
  void Flush() override;

 private:
  void WriteOut(const uint8_t* data, size_t size);

  int fd_;
  size_t held_ = 0;
  uint8_t buffer_[kBufferBytes];
};

// Keeps every write apart, for tests.
class VectorSink final : public OutputSink {
 public:
  void Write(const uint8_t* data, size_t size) override;
  void Flush() override { ++flushes; }
  // All bytes in order.
  std::vector<uint8_t> Bytes() const;

  std::vector<std::vector<uint8_t>> writes;
  int flushes = 0;
};

// Drops everything (fuzzing, measurements).
class NullSink final : public OutputSink {
 public:
  void Write(const uint8_t*, size_t) override {}
  void Flush() override {}
};

}  // namespace kestrel
