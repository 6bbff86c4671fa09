/*
 * Gathers small writes in one buffer and passes them to the descriptor in order, retrying until
 * all bytes are out or an error sticks. Once error_ is set, later writes are dropped.
 */
#include "printer/output_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel {

void FdSink::Write(const uint8_t* data, size_t size) {
  if (Failed()) return;
  if (held_ + size > kBufferBytes) Flush();
  // The buffer is empty by now, since anything held would have forced the flush above; writing
  // directly therefore cannot overtake earlier bytes.
  if (size >= kBufferBytes) {
    WriteOut(data, size);
    return;
  }
  std::memcpy(buffer_ + held_, data, size);
  held_ += size;
}

void FdSink::Flush() {
  WriteOut(buffer_, held_);
  // Also reached after a failure, which discards the held bytes.
  held_ = 0;
}

void FdSink::WriteOut(const uint8_t* data, size_t size) {
  while (size > 0 && !Failed()) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor in non-blocking mode: wait until it takes bytes again.
        pollfd ready{fd_, POLLOUT, 0};
        ::poll(&ready, 1, -1);
        continue;
      }
      error_ = errno;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void VectorSink::Write(const uint8_t* data, size_t size) { writes.emplace_back(data, data + size); }

std::vector<uint8_t> VectorSink::Bytes() const {
  std::vector<uint8_t> all;
  for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
  return all;
}

}  // namespace kestrel
