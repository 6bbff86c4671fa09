#include "printer/output_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "support/test_util.h"

namespace kestrel {
namespace {

void NoOp(int) {}

// A write into a full pipe that a signal interrupts returns a short count (or
// EINTR); the sink must go on until every byte is out, in order.
TEST(FdSink, RetriesShortAndInterruptedWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct sigaction action{};
  action.sa_handler = NoOp;  // no SA_RESTART: writes are cut short
  struct sigaction old{};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  std::vector<uint8_t> data(4 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + i / 4093);
  const pthread_t writer_thread = pthread_self();
  std::atomic<bool> done{false};
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t chunk[4096];
    while (true) {
      if (!done) pthread_kill(writer_thread, SIGUSR1);
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
  });
  FdSink sink(fds[1]);
  sink.Write(data.data(), data.size());
  done = true;
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(test::BytesEqual(got, data));
  EXPECT_FALSE(sink.Failed());
}

// A write that fails outright (a pipe without reader, a descriptor that is
// not open) fails the sink at once: it says so, and drops what comes after
// instead of trying again.
TEST(FdSink, WriteThatFailsOutrightFailsTheSink) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old{};
  sigaction(SIGPIPE, &ignore, &old);
  const uint8_t bytes[16] = {};
  {
    FdSink sink(fds[1]);
    sink.Write(bytes, sizeof bytes);
    EXPECT_FALSE(sink.Failed()) << "held back, not yet written";
    sink.Flush();
    EXPECT_TRUE(sink.Failed());
    EXPECT_EQ(sink.error(), EPIPE);
    sink.Write(bytes, sizeof bytes);
    sink.Flush();
    EXPECT_EQ(sink.error(), EPIPE) << "the first failure stays";
  }
  ::close(fds[1]);
  sigaction(SIGPIPE, &old, nullptr);

  FdSink closed(-1);
  std::vector<uint8_t> large(FdSink::kBufferBytes + 1);
  closed.Write(large.data(), large.size());  // too large to hold: written at once
  EXPECT_TRUE(closed.Failed());
  EXPECT_EQ(closed.error(), EBADF);
}

}  // namespace
}  // namespace kestrel
