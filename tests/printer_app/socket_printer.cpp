/*
 * Runs a loopback TCP listener whose one thread accepts connections one at a time and collects the
 * bytes of each into a stream. The test's thread steers it through fields guarded by mutex_, and
 * changed_ wakes whichever side waits. Before each read, Serve asks NextRead how much it may take,
 * which is where pauses, hang-ups and the rate take effect. A stream is published only when its
 * connection ends.
 */
#include "printer_app/socket_printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace kestrel::test {
SocketPrinter::SocketPrinter(int receive_buffer, int port, bool stalled) : stalled_(stalled) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before listen, so that every connection starts with it.
  if (receive_buffer > 0)
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof addr;
  // The system's choice for port 0 is read back into addr, which the filler below also connects
  // to. If a call fails, port_ stays 0 and Uri is empty.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(listener_, stalled ? 0 : 4) == 0 &&
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port_ = ntohs(addr.sin_port);
  // With a backlog of 0 the queue is full with one connection not accepted:
  // the system then drops the next ones' first packets, and they wait.
  if (stalled) {
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // Started last, because Serve reads listener_ and filler_ without the lock.
  thread_ = std::thread([this] { Serve(); });
}

SocketPrinter::~SocketPrinter() {
  // Set before Answer and Resume, whose notifications then let a waiting Serve see it. The
  // shutdown ends a blocked accept4.
  stopping_ = true;
  Answer();
  Resume();
  ::shutdown(listener_, SHUT_RDWR);
  // The listener is closed only after the join, so the thread never uses a closed descriptor.
  thread_.join();
  ::close(listener_);
}

void SocketPrinter::Answer() {
  const std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = false;
  changed_.notify_all();
}

void SocketPrinter::PauseAfter(size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // received_ counts across connections, so a pause may fall in a later one.
  pause_at_ = received_ + bytes;
}

void SocketPrinter::Resume() {
  const std::lock_guard<std::mutex> lock(mutex_);
  pause_at_ = SIZE_MAX;
  changed_.notify_all();
}

void SocketPrinter::ReadAtMost(size_t bytes_per_second) {
  const std::lock_guard<std::mutex> lock(mutex_);
  rate_ = bytes_per_second;
}

bool SocketPrinter::WaitForPause(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Without a pause set, pause_at_ is SIZE_MAX and this runs into the timeout.
  return changed_.wait_for(lock, timeout, [&] { return received_ >= pause_at_; });
}

void SocketPrinter::HangUpAfter(size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hang_up_at_ = received_ + bytes;
}

std::vector<Bytes> SocketPrinter::Streams() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

bool SocketPrinter::WaitForStreams(size_t count, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return streams_.size() >= count; });
}

bool SocketPrinter::WaitUntilClosed(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also true at once when no connection has been accepted yet.
  return changed_.wait_for(lock, timeout, [&] { return !open_; });
}

size_t SocketPrinter::NextRead(size_t buffer_size) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || received_ < pause_at_; });
  if (received_ >= hang_up_at_) {
    // Cleared so that the next connection is not hung up as well.
    hang_up_at_ = SIZE_MAX;
    return 0;
  }
  size_t room = std::min(buffer_size, hang_up_at_ - received_);
  if (pause_at_ != SIZE_MAX) room = std::min(room, pause_at_ - received_);
  // A tenth of a second's worth per read: at 1000 bytes per second, 100 bytes and then a sleep of
  // 100 ms. At least 1, since 0 means hang up.
  if (rate_ > 0) room = std::min(room, std::max<size_t>(1, rate_ / 10));
  return room;
}

void SocketPrinter::Serve() {
  if (filler_ >= 0) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !stalled_; });
    }
    // The filler is the first connection in the queue.
    ::close(filler_);
    // Taken and dropped here, so that the filler leaves no stream.
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    Bytes stream;
    uint8_t buffer[16384];
    for (;;) {
      const size_t room = NextRead(sizeof buffer);
      if (room == 0) break;
      const ssize_t got = ::read(fd, buffer, room);
      if (got <= 0) break;
      stream.insert(stream.end(), buffer, buffer + got);
      size_t rate = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        received_ += static_cast<size_t>(got);
        // Copied so that the sleep below does not hold the lock.
        rate = rate_;
        changed_.notify_all();
      }
      // A slow reader takes as long over what it read as its rate says.
      if (rate > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(
            static_cast<int64_t>(static_cast<size_t>(got) * 1000000 / rate)));
    }
    ::close(fd);
    // One lock covers both changes, so whoever sees open_ cleared also finds the stream.
    const std::lock_guard<std::mutex> lock(mutex_);
    streams_.push_back(std::move(stream));
    open_ = false;
    changed_.notify_all();
  }
}

}  // namespace kestrel::test
