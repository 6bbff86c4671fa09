// The printer sink holds small writes back and hands them on in order: at
// Flush, when its buffer would overflow, before a write too large for it,
// and when it goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "printer/output_sink.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;

// A pipe whose reading end never blocks, large enough for every test here.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    EXPECT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  // Everything written so far.
  Bytes Drain() const {
    Bytes got;
    uint8_t chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
    return got;
  }
};

Bytes Numbered(size_t size, uint8_t from) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(from + i * 7);
  return bytes;
}

TEST(FdSinkBuffer, SmallWritesWaitForFlushAndKeepTheirOrder) {
  Pipe pipe;
  FdSink sink(pipe.fds[1]);
  const Bytes header = Numbered(8, 1), band = Numbered(1728, 50);
  sink.Write(header.data(), header.size());
  sink.Write(band.data(), band.size());
  EXPECT_TRUE(pipe.Drain().empty());
  sink.Flush();
  EXPECT_TRUE(test::BytesEqual(pipe.Drain(), test::Cat({header, band})));
  sink.Flush();
  EXPECT_TRUE(pipe.Drain().empty()) << "a second flush has nothing to write";
}

TEST(FdSinkBuffer, AFullBufferAndLargeWritesGoOutInOrder) {
  Pipe pipe;
  Bytes want, got;
  {
    FdSink sink(pipe.fds[1]);
    // Bands of 72 x 24 bytes until the buffer overflows, then one write
    // larger than the whole buffer, then a small one held until the end.
    const Bytes band = Numbered(1728, 3);
    for (size_t n = 0; n * band.size() <= FdSink::kBufferBytes; ++n) {
      sink.Write(band.data(), band.size());
      want.insert(want.end(), band.begin(), band.end());
    }
    got = pipe.Drain();
    EXPECT_GT(got.size(), 0u) << "the overflowing band pushed the buffer out";
    EXPECT_LT(got.size(), want.size()) << "and stayed behind";
    const Bytes large = Numbered(FdSink::kBufferBytes + 5, 9), tail = Numbered(4, 200);
    sink.Write(large.data(), large.size());
    sink.Write(tail.data(), tail.size());
    want.insert(want.end(), large.begin(), large.end());
    want.insert(want.end(), tail.begin(), tail.end());
  }
  const Bytes rest = pipe.Drain();
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_TRUE(test::BytesEqual(got, want)) << "all in order, the tail at the sink's end";
}

}  // namespace
}  // namespace kestrel
