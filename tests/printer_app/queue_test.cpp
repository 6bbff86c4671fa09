// Raster jobs that cannot print at once: sent while the printer prints
// another job, or while it is paused or holds new jobs. Each is taken and
// waits in the queue, then prints whole in its turn; none is refused busy
// or left behind aborted.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/socket_printer.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

const std::string kPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";
const std::string kPwg = "image/pwg-raster";

// Receipts queued behind a job that is printing print in the order they
// came, not newest first.
TEST(Queue, QueuedJobsPrintInTheOrderTheyCame) {
  SocketPrinter device;
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51", "kestrel_tk51", "", device.Uri()));
  const std::string raw = "application/vnd.qrvn-tk51";

  // The first job holds the printer until the others are queued.
  device.PauseAfter(1024);
  const int first = server.PrintJob("tk51", "first", Bytes(256 * 1024, 0x11), raw);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(device.WaitForPause(30s));
  std::vector<int> queued;
  for (uint8_t n = 1; n <= 4; ++n) {
    queued.push_back(server.PrintJob("tk51", "receipt", Bytes(512, n), raw));
    ASSERT_GT(queued.back(), 0);
  }
  device.Resume();
  for (const int job : queued) ASSERT_TRUE(server.WaitForJob("tk51", job));

  ASSERT_TRUE(device.WaitUntilClosed(30s));
  std::vector<uint8_t> order;  // each receipt's byte, in the order printed
  for (const Bytes& stream : device.Streams())
    for (size_t at = 0; at < stream.size(); ++at)
      if (stream[at] != 0x11 && (order.empty() || order.back() != stream[at]))
        order.push_back(stream[at]);
  EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(Queue, ARasterJobSentWhileAnotherPrintsWaitsItsTurn) {
  SocketPrinter device;
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51", "kestrel_tk51", "", device.Uri()));

  // The printer takes the first 64 KiB of a long job, then nothing until the
  // second job has been sent.
  std::vector<PwgPage> pages;
  for (uint32_t p = 0; p < 30; ++p) pages.push_back(StripedPage(640, 2000, p));
  const Bytes first = PwgRaster(pages);
  const Bytes second = PwgRaster({StripedPage(576, 160, 7)});
  device.PauseAfter(64 * 1024);
  int first_job = 0;
  std::thread print([&] { first_job = server.PrintJob("tk51", "first", first, kPwg); });
  ASSERT_TRUE(device.WaitForPause(30s));

  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  const int second_job = server.PrintJob("tk51", "second", second, kPwg, {}, &status);
  EXPECT_EQ(status, IPP_STATUS_OK);
  const ipp_jstate_t waiting = second_job > 0
                                   ? server.JobState("tk51", second_job).value_or(JobEnd{}).state
                                   : IPP_JSTATE_ABORTED;
  device.Resume();
  print.join();
  ASSERT_GT(first_job, 0);
  ASSERT_GT(second_job, 0);
  EXPECT_EQ(waiting, IPP_JSTATE_PENDING);

  for (const int job : {first_job, second_job}) {
    const auto end = server.WaitForJob("tk51", job);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << "job " << job << ": " << end->message;
  }
  // Two jobs, one after the other: no refused attempt left an aborted job.
  const std::map<int, ipp_jstate_t> want = {{first_job, IPP_JSTATE_COMPLETED},
                                            {second_job, IPP_JSTATE_COMPLETED}};
  EXPECT_EQ(server.EndedJobs("tk51"), want);
  EXPECT_EQ(second_job, first_job + 1);
  ASSERT_TRUE(device.WaitUntilClosed(30s));
  Bytes printed;
  for (const Bytes& stream : device.Streams())
    printed.insert(printed.end(), stream.begin(), stream.end());
  EXPECT_TRUE(BytesEqual(printed, Cat({RunFilterOnRaster(first, "", kPpd).out,
                                       RunFilterOnRaster(second, "", kPpd).out})));
}

// A printer that holds new jobs, and one that is paused: the raster job is
// taken and waits, held or pending, until the printer is released or
// resumed, and then prints.
TEST(Queue, ARasterJobToAStoppedPrinterWaitsUntilItGoesOn) {
  struct Case {
    const char* printer;
    ipp_op_t stop;
    ipp_op_t go_on;
    ipp_jstate_t waiting;
  };
  const Case cases[] = {
      {"holding", IPP_OP_HOLD_NEW_JOBS, IPP_OP_RELEASE_HELD_NEW_JOBS, IPP_JSTATE_HELD},
      {"paused", IPP_OP_PAUSE_PRINTER, IPP_OP_RESUME_PRINTER, IPP_JSTATE_PENDING},
  };
  AppServer server;
  ASSERT_TRUE(server.running());
  const Bytes document = PwgRaster({StripedPage(576, 240, 3)});
  const Bytes want = RunFilterOnRaster(document, "", kPpd).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    ASSERT_TRUE(server.AddPrinter(c.printer));
    auto operation = [&](ipp_op_t op) {
      ipp_t* response = server.Request(op, c.printer);
      const ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
      ippDelete(response);
      return status;
    };
    ASSERT_EQ(operation(c.stop), IPP_STATUS_OK);

    ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
    const int job = server.PrintJob(c.printer, "waiting", document, kPwg, {}, &status);
    EXPECT_EQ(status, IPP_STATUS_OK);
    ASSERT_GT(job, 0);
    EXPECT_EQ(server.JobState(c.printer, job).value_or(JobEnd{}).state, c.waiting);
    EXPECT_TRUE(server.DeviceOutput(c.printer, "waiting").empty());

    ASSERT_EQ(operation(c.go_on), IPP_STATUS_OK);
    const auto end = server.WaitForJob(c.printer, job);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
    EXPECT_TRUE(BytesEqual(server.DeviceOutput(c.printer, "waiting"), want));
    const std::map<int, ipp_jstate_t> ended = {{job, IPP_JSTATE_COMPLETED}};
    EXPECT_EQ(server.EndedJobs(c.printer), ended);
  }
}

}  // namespace
}  // namespace kestrel::test
