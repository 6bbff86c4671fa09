// A network printer of the test's own (socket://127.0.0.1:port) that keeps
// what each connection sends, can stop reading for a while so that the
// application's writes block as on a printer whose buffer is full, and can
// hang up in the middle of a job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace kestrel::test {

class SocketPrinter {
 public:
  SocketPrinter();
  ~SocketPrinter();
  SocketPrinter(const SocketPrinter&) = delete;
  SocketPrinter& operator=(const SocketPrinter&) = delete;

  std::string Uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // After `bytes` more, reading stops until Resume.
  void PauseAfter(size_t bytes);
  void Resume();
  // Waits until reading has stopped at the pause; false after `timeout`.
  bool WaitForPause(std::chrono::seconds timeout);
  // After `bytes` more, the printer closes the connection it reads from.
  void HangUpAfter(size_t bytes);
  // The bytes of every connection that has ended, in order.
  std::vector<Bytes> Streams();
  bool WaitForStreams(size_t count, std::chrono::seconds timeout);

 private:
  void Serve();

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t received_ = 0;
  size_t pause_at_ = SIZE_MAX;
  size_t hang_up_at_ = SIZE_MAX;
  std::vector<Bytes> streams_;
};

}  // namespace kestrel::test
