#include "printer_app/socket_printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace kestrel::test {

SocketPrinter::SocketPrinter() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(listener_, 4) == 0 &&
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

SocketPrinter::~SocketPrinter() {
  stopping_ = true;
  Resume();
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void SocketPrinter::PauseAfter(size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  pause_at_ = received_ + bytes;
}

void SocketPrinter::Resume() {
  const std::lock_guard<std::mutex> lock(mutex_);
  pause_at_ = SIZE_MAX;
  changed_.notify_all();
}

bool SocketPrinter::WaitForPause(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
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

void SocketPrinter::Serve() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Bytes stream;
    uint8_t buffer[16384];
    for (;;) {
      size_t room = sizeof buffer;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || received_ < pause_at_; });
        if (received_ >= hang_up_at_) {
          hang_up_at_ = SIZE_MAX;
          break;
        }
        room = std::min({room, pause_at_ - received_, hang_up_at_ - received_});
      }
      const ssize_t got = ::read(fd, buffer, room);
      if (got <= 0) break;
      stream.insert(stream.end(), buffer, buffer + got);
      const std::lock_guard<std::mutex> lock(mutex_);
      received_ += static_cast<size_t>(got);
      changed_.notify_all();
    }
    ::close(fd);
    const std::lock_guard<std::mutex> lock(mutex_);
    streams_.push_back(std::move(stream));
    changed_.notify_all();
  }
}

}  // namespace kestrel::test
