// A network printer of a test's own (socket://127.0.0.1:port) that keeps
// what each connection sends, reads as a printer would whose buffer is full
// (not at all for a while, or slowly), can hang up in the middle of a job,
// and can stand for a printer that is switched off.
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
  // `receive_buffer` bytes, when not 0, is the size of each connection's
  // receive buffer, as the printer's own buffer would be; `port` 0 takes a
  // free one. A `stalled` printer answers no connection until Answer: its
  // queue of connections is full, so that a connection to it waits as to a
  // printer that is switched off.
  explicit SocketPrinter(int receive_buffer = 0, int port = 0, bool stalled = false);
  ~SocketPrinter();
  SocketPrinter(const SocketPrinter&) = delete;
  SocketPrinter& operator=(const SocketPrinter&) = delete;

  // socket://127.0.0.1:port, "" when the port could not be had.
  std::string Uri() const {
    return port_ != 0 ? "socket://127.0.0.1:" + std::to_string(port_) : "";
  }
  void Answer();
  // After `bytes` more, reading stops until Resume.
  void PauseAfter(size_t bytes);
  void Resume();
  // Reads at most `bytes_per_second` from now on; 0 reads as fast as it can.
  void ReadAtMost(size_t bytes_per_second);
  // Waits until reading has stopped at the pause; false after `timeout`.
  bool WaitForPause(std::chrono::seconds timeout);
  // After `bytes` more, the printer closes the connection it reads from.
  void HangUpAfter(size_t bytes);
  // The bytes of every connection that has ended, in order.
  std::vector<Bytes> Streams();
  bool WaitForStreams(size_t count, std::chrono::seconds timeout);
  // Waits until no connection is open; false after `timeout`.
  bool WaitUntilClosed(std::chrono::seconds timeout);

 private:
  void Serve();
  // How much the next read may take, waiting while reading is paused; 0 when
  // the printer is to hang up.
  size_t NextRead(size_t buffer_size);

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;  // a connection is being read
  bool stalled_;
  int filler_ = -1;  // the connection that fills the queue of a stalled printer
  size_t received_ = 0;
  size_t pause_at_ = SIZE_MAX;
  size_t hang_up_at_ = SIZE_MAX;
  size_t rate_ = 0;
  std::vector<Bytes> streams_;
};

}  // namespace kestrel::test
