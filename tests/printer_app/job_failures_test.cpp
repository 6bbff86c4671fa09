// Jobs that cannot be taken or printed whole end with the reason, in the
// answer or the job's state message and log: a spool directory that cannot
// grow, a printer that hangs up in the middle of a job, a device that takes
// nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/socket_printer.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRawFormat = "application/vnd.qrvn-tk51";

// The servers started while it lives may write files of `bytes` at most, as
// on a file system that fills up; a write beyond fails (EFBIG) rather than
// ending them with SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

// Pages of 8-row stripes, `height` rows each.
std::vector<uint8_t> StripedRaster(int pages, uint32_t height) {
  std::vector<PwgPage> all;
  for (int p = 0; p < pages; ++p) {
    PwgPage page{576, height, std::vector<uint8_t>(576 * height)};
    for (uint32_t y = 0; y < height; ++y)
      std::memset(&page.pixels[y * page.width], (y / 8) % 2 != 0 ? 0 : 255, page.width);
    all.push_back(std::move(page));
  }
  return PwgRaster(all);
}

struct Document {
  const char* format;
  std::vector<uint8_t> bytes;
};

TEST(JobFailures, ASpoolFileThatCannotGrowIsRefusedWithTheReason) {
  std::optional<AppServer> server;
  {
    // Not a multiple of the server's writes: the one that reaches it is short.
    const FileSizeLimit limit((1 << 20) + 1000);
    server.emplace();
  }
  ASSERT_TRUE(server->running());
  ASSERT_TRUE(server->AddPrinter("tk51"));

  ipp_status_t status = IPP_STATUS_OK;
  EXPECT_EQ(server->PrintJob("tk51", "large", std::vector<uint8_t>(2 << 20, 0x0a), kRawFormat, {},
                             &status),
            0);
  EXPECT_EQ(status, IPP_STATUS_ERROR_INTERNAL);
  EXPECT_STREQ(cupsLastErrorString(),
               (std::string("Unable to write print file: ") + std::strerror(EFBIG)).c_str());

  // The next job, which fits, prints.
  const int job = server->PrintJob("tk51", "small", {0x1b, 0x40}, kRawFormat);
  ASSERT_GT(job, 0);
  const auto end = server->WaitForJob("tk51", job);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED);
}

TEST(JobFailures, APrinterThatHangsUpMidJobAbortsItWithTheReason) {
  const Document documents[] = {
      // Streams larger than what the sockets between hold, so that the
      // hang-up comes before the last write.
      {"image/pwg-raster", StripedRaster(30, 2000)},
      {kRawFormat, std::vector<uint8_t>(4 << 20, 0x0a)},
  };
  for (const Document& document : documents) {
    SCOPED_TRACE(document.format);
    SocketPrinter device;
    AppServer server;
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.AddPrinter("tk51", "kestrel_tk51", "", device.Uri()));
    device.HangUpAfter(64 * 1024);
    const int job = server.PrintJob("tk51", "cut", document.bytes, document.format);
    ASSERT_GT(job, 0);
    const auto end = server.WaitForJob("tk51", job);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
    // Which of the two the system says depends on when the hang-up arrives.
    const std::string prefix = "Unable to write to the printer: ";
    EXPECT_TRUE(end->message == prefix + std::strerror(EPIPE) + "." ||
                end->message == prefix + std::strerror(ECONNRESET) + ".")
        << end->message;
    EXPECT_NE(server.Log().find(end->message), std::string::npos) << server.Log();
  }
}

// A job small enough to leave the device's buffer only when it is flushed.
TEST(JobFailures, ADeviceThatTakesNothingAbortsEvenASmallJob) {
  const Document documents[] = {
      {"image/pwg-raster", StripedRaster(1, 40)},
      {kRawFormat, {0x1b, 0x40, 0x0a}},
  };
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("full", "kestrel_tk51", "", "file:///dev/full"));
  for (const Document& document : documents) {
    SCOPED_TRACE(document.format);
    const int job = server.PrintJob("full", "small", document.bytes, document.format);
    ASSERT_GT(job, 0);
    const auto end = server.WaitForJob("full", job);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
    EXPECT_EQ(end->message,
              std::string("Unable to write to the printer: ") + std::strerror(ENOSPC) + ".");
  }
}

}  // namespace
}  // namespace kestrel::test
