// Cancellation as CUPS does it: a long job fed through a pipe, and a real
// SIGTERM while the filter is busy. The printer must get whole commands only:
// the band being written, the page end, the document end, and exit 0. And a
// printer that goes away (the backend ends, its pipe closes): the filter,
// started with SIGPIPE at its default as cupsd starts it, reports it once and
// fails the job, unless the job had been cancelled first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "preview/stream_decoder.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

extern char** environ;

namespace kestrel {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

// The filter program with its standard input and output on pipes, and
// SIGPIPE at its default, as cupsd starts filters.
class PipedFilter {
 public:
  PipedFilter(const std::string& options, const std::string& err_path)
      : log_path_(test::FilterLogPath()) {
    std::remove(log_path_.c_str());  // an earlier run's log is not this one's
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args = {"kestrel-test-queue", "1", "tester", "job", "1", options};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&pid_, KESTREL_FILTER_BINARY, &files, &attributes, argv.data(), environ),
              0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    ::close(out[1]);
    to_filter_ = in[1];
    from_filter_ = out[0];
  }
  ~PipedFilter() {
    if (writer_.joinable()) writer_.join();
    if (to_filter_ >= 0) ::close(to_filter_);
    if (from_filter_ >= 0) ::close(from_filter_);
  }

  // Feeds `bytes` from a thread of its own; the pipe closes after them, or
  // early when the filter stops reading.
  void Feed(Bytes bytes) {
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(to_filter_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(to_filter_);
      to_filter_ = -1;
    });
  }

  // Writes `bytes` at once (they must fit the pipe); `close` ends the input.
  void Write(const Bytes& bytes, bool close) {
    EXPECT_EQ(::write(to_filter_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    if (!close) return;
    ::close(to_filter_);
    to_filter_ = -1;
  }

  // Waits until the filter is stuck in a write of the printer stream: its
  // output has filled the pipe as far as it goes and stays put.
  bool WaitUntilOutputStalls() {
    int last = -1, still = 0;
    for (int i = 0; i < 400 && still < 5; ++i) {
      std::this_thread::sleep_for(25ms);
      int queued = 0;
      ::ioctl(from_filter_, FIONREAD, &queued);
      still = queued > 4096 && queued == last ? still + 1 : 0;
      last = queued;
    }
    return still >= 5;
  }

  // Reads the printer stream until `count` bytes have come, or to its end.
  void Read(Bytes& into, size_t count = SIZE_MAX) {
    uint8_t buffer[65536];
    while (into.size() < count) {
      const ssize_t n = ::read(from_filter_, buffer, std::min(sizeof buffer, count - into.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      into.insert(into.end(), buffer, buffer + n);
    }
  }

  // The printer goes away: its end of the output pipe closes, and whatever
  // the pipe still held is lost.
  void CloseOutput() {
    ::close(from_filter_);
    from_filter_ = -1;
  }

  void Terminate() { EXPECT_EQ(::kill(pid_, SIGTERM), 0); }

  // The filter's log.
  const std::string& log_path() const { return log_path_; }

  int Wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  int to_filter_ = -1;
  int from_filter_ = -1;
  std::thread writer_;
};

// Media type 2 frames every printed copy (lead ... trail): a cut copy shows.
const std::string kOptions = "MediaType=2 PageSize=w204h842";

class Cancel : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

std::string ReadText(const std::string& path) {
  const Bytes bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

struct Shape {
  size_t leads = 0, trails = 0, bands = 0;
  uint64_t rows = 0;
};

// Decodes a whole stream, checking that it is a sound document of whole
// commands whose bands are 72 bytes wide and 24 rows high but for a page's last.
Shape CheckStream(const Bytes& out) {
  Shape shape;
  const preview::DecodedStream decoded = preview::DecodeStream(out);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  EXPECT_FALSE(preview::CheckDocument(decoded.commands, out.size()));
  const auto& commands = decoded.commands;
  for (size_t i = 0; i < commands.size(); ++i) {
    const preview::Command& c = commands[i];
    switch (c.kind) {
      case preview::CommandKind::kMediaLead: ++shape.leads; break;
      case preview::CommandKind::kMediaTrail: ++shape.trails; break;
      case preview::CommandKind::kBand:
        ++shape.bands;
        shape.rows += c.rows;
        EXPECT_EQ(c.width_bytes, 72u);
        break;
      case preview::CommandKind::kPrologue:
      case preview::CommandKind::kDocTrailer: break;
      default: ADD_FAILURE() << "unexpected " << preview::CommandName(c.kind) << " at " << c.offset;
    }
  }
  EXPECT_EQ(shape.leads, shape.trails) << "a copy without its page end";
  return shape;
}

// Feeds two pages of three copies, whose bands fill the pipe, and sends
// SIGTERM while the filter is stuck in a band's write.
void CancelInsideABand(PipedFilter& filter) {
  const test::RasterPage page = test::RasterPage::Filled(576, 4800, 0, 3);
  filter.Feed(test::RasterBytes({page, page}, CUPS_RASTER_WRITE_COMPRESSED));
  ASSERT_TRUE(filter.WaitUntilOutputStalls());
  filter.Terminate();
}

// A SIGTERM while the filter is inside a band's write: that band is finished,
// the copy gets its page end, no further band, copy or page follows, and the
// document gets its epilogue.
TEST_F(Cancel, InsideABandFinishesItAndEndsTheDocument) {
  const std::string err = test::TempPath("stderr");
  PipedFilter filter(kOptions, err);
  ASSERT_NO_FATAL_FAILURE(CancelInsideABand(filter));
  Bytes out;
  filter.Read(out);
  EXPECT_EQ(filter.Wait(), 0);

  const Shape shape = CheckStream(out);
  EXPECT_EQ(shape.leads, 1u) << "a copy after the cancellation";
  EXPECT_LT(shape.rows, 4800u) << "the page went on after the cancellation";
  EXPECT_GT(shape.bands, 0u);
  EXPECT_EQ(ReadText(err), "PAGE: 1 3\n");
}

// A job cancelled while the filter waits for its first page header: no page
// is printed, and the job ends as cancelled, not as one without pages.
TEST_F(Cancel, BeforeTheFirstPageIsNoFailedJob) {
  const Bytes job = test::RasterBytes({test::RasterPage::Filled(576, 48, 0)});
  const std::string err = test::TempPath("stderr");
  PipedFilter filter(kOptions, err);
  filter.Write(Bytes(job.begin(), job.begin() + 4), false);  // the sync word
  // The log's last line before the page loop shows that the filter has its
  // cancel handler and is reading the input.
  for (int i = 0;
       i < 400 && ReadText(filter.log_path()).find("cups_file is not null") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  filter.Terminate();
  std::this_thread::sleep_for(100ms);
  filter.Write(Bytes(job.begin() + 4, job.end()), true);
  Bytes out;
  filter.Read(out);
  EXPECT_EQ(filter.Wait(), 0);
  const Shape shape = CheckStream(out);
  EXPECT_EQ(shape.bands, 0u);
  EXPECT_EQ(ReadText(err), "");
}

// A first page is printed, SIGTERM comes while the filter waits for the next
// header, and only then does a second page arrive: the pages printed stay as
// they are, and the page that arrives afterwards is neither printed nor
// reported (a "PAGE:" line tells CUPS that a page is being printed).
TEST_F(Cancel, BetweenPagesPrintsAndReportsNoFurtherPage) {
  const test::RasterPage page = test::RasterPage::Filled(576, 48, 0);
  const Bytes one = test::RasterBytes({page});
  const Bytes two = test::RasterBytes({page, page});
  const std::string err = test::TempPath("stderr");
  PipedFilter filter(kOptions, err);
  filter.Write(one, false);
  Bytes out;
  // Prologue (15), lead (3), two bands of 24 rows, trail (5): the first page
  // is out, and the filter waits for the next header.
  filter.Read(out, 15 + 3 + 2 * (8 + 72 * 24) + 5);
  std::this_thread::sleep_for(100ms);
  filter.Terminate();
  std::this_thread::sleep_for(100ms);
  filter.Write(Bytes(two.begin() + long(one.size()), two.end()), true);
  filter.Read(out);
  EXPECT_EQ(filter.Wait(), 0);
  const Shape shape = CheckStream(out);
  EXPECT_EQ(shape.leads, 1u);
  EXPECT_EQ(shape.rows, 48u);
  EXPECT_EQ(ReadText(err), "PAGE: 1 1\n");
}

// The last line of the log.
std::string LastLogLine(const PipedFilter& filter) {
  const std::vector<std::string> log = test::ReadLog(filter.log_path());
  return log.empty() ? std::string() : log.back();
}

// The printer is gone before the first byte: the first page's output fails,
// no further page is read or reported, and the job fails with one line
// instead of dying of SIGPIPE. The log gets no line of it.
TEST_F(Cancel, ClosedPipeFailsTheJobWithOneLine) {
  const test::RasterPage page = test::RasterPage::Filled(576, 480, 0, 2);
  const std::string err = test::TempPath("stderr");
  PipedFilter filter(kOptions, err);
  filter.CloseOutput();
  filter.Feed(test::RasterBytes({page, page, page}));
  EXPECT_EQ(filter.Wait(), 1);
  EXPECT_EQ(ReadText(err), "PAGE: 1 2\nERROR: Unable to write print data\n");
  EXPECT_EQ(LastLogLine(filter), "Exit main");
}

// The printer goes away inside the first band of a page of 9999 copies: the
// job fails at once with one line, rather than computing every copy into a
// closed pipe; what the printer got is the start of the job's stream.
TEST_F(Cancel, PipeClosedInsideABandFailsTheJobWithOneLine) {
  const test::RasterPage page = test::RasterPage::Filled(576, 4800, 0, 9999);
  const std::string err = test::TempPath("stderr");
  PipedFilter filter(kOptions, err);
  filter.Feed(test::RasterBytes({page}, CUPS_RASTER_WRITE_COMPRESSED));
  Bytes out;
  const size_t inside_first_band = 15 + 3 + 8 + 1000;
  filter.Read(out, inside_first_band);
  filter.CloseOutput();
  EXPECT_EQ(filter.Wait(), 1);
  EXPECT_EQ(ReadText(err), "PAGE: 1 9999\nERROR: Unable to write print data\n");
  EXPECT_EQ(LastLogLine(filter), "Exit main");
  ASSERT_EQ(out.size(), inside_first_band);
  EXPECT_TRUE(test::BytesEqual(
      Bytes(out.begin(), out.begin() + 15 + 3 + 8),
      test::Cat({test::Prologue(0x30, 0x01), Bytes{0x1F, 0x11, 0x51}, test::BandHeader(72, 24)})));
}

// CUPS cancels a job by stopping its filters and its backend: a pipe that
// closes after the SIGTERM is the end of a cancelled job, which exits 0
// without a line.
TEST_F(Cancel, ClosedPipeAfterTheCancellationEndsTheJobQuietly) {
  const std::string err = test::TempPath("stderr");
  PipedFilter filter(kOptions, err);
  ASSERT_NO_FATAL_FAILURE(CancelInsideABand(filter));
  std::this_thread::sleep_for(100ms);
  filter.CloseOutput();
  EXPECT_EQ(filter.Wait(), 0);
  EXPECT_EQ(ReadText(err), "PAGE: 1 3\n");
  EXPECT_EQ(LastLogLine(filter), "Exit main");
}

}  // namespace
}  // namespace kestrel
