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
  // True once a write to the printer has failed: the sink then takes no more
  // bytes, and the job's stream is over.
  virtual bool Failed() const { return false; }
};

// Writes to a file descriptor, holding writes smaller than its buffer back
// until the buffer is full, Flush is called or the sink goes away, so that a
// page's bands leave in a few large writes, in their order. Every byte is
// written out: a short count, EINTR and EAGAIN are retried; a write that fails
// with any other error (EPIPE, EIO, EBADF) fails the sink, which from then on
// drops what it is given.
class FdSink final : public OutputSink {
 public:
  static constexpr size_t kBufferBytes = 64 * 1024;

  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() override { Flush(); }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  void Write(const uint8_t* data, size_t size) override;
  void Flush() override;
  bool Failed() const override { return error_ != 0; }
  // The errno of the write that failed, 0 while none has.
  int error() const { return error_; }

 private:
  void WriteOut(const uint8_t* data, size_t size);

  int fd_;
  int error_ = 0;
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

}  // namespace kestrel
