// Jobs of the printer application that the filter never sees: a job cancelled
// while it prints, and two printers printing at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "preview/stream_decoder.h"
#include "printer_app/app_server.h"
#include "printer_app/socket_printer.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

// The PPD for RunFilterOnRaster, whose output is the reference the streams from the server are
// compared with.
const std::string kPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";

// Pages of stripes, different on every page, so that each takes its time.
std::vector<uint8_t> LongDocument(int pages) {
  std::vector<PwgPage> all;
  for (int p = 0; p < pages; ++p) all.push_back(StripedPage(640, 2000, static_cast<uint32_t>(p)));
  return PwgRaster(all);
}

// One page of 576 by 160 pixels, one byte each, split down the middle: with `grey` 40 the columns
// 0 to 287 hold 40 and the columns 288 to 575 hold 215.
std::vector<uint8_t> ShortDocument(uint8_t grey) {
  PwgPage page{576, 160, std::vector<uint8_t>(576 * 160)};
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x)
      page.pixels[y * page.width + x] = static_cast<uint8_t>(x < 288 ? grey : 255 - grey);
  return PwgRaster({page});
}

TEST(Jobs, ACancelledJobEndsItsStreamWellFormedAndTheNextJobPrints) {
  // Declared before the server, so destroyed after it: the printer's URI points at this device for
  // as long as the server lives.
  SocketPrinter device;
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51", "kestrel_tk51", "", device.Uri()));

  // The printer takes the first 256 KiB of a job of 30 long pages, then
  // nothing until the job has been cancelled.
  device.PauseAfter(256 * 1024);
  const std::vector<uint8_t> long_document = LongDocument(30);
  // Sent from a thread of its own, so that this one can cancel the job while the device is paused.
  // The document is captured by reference and has to outlive the join.
  std::thread print([&] { server.PrintJob("tk51", "long", long_document, "image/pwg-raster"); });
  ASSERT_TRUE(device.WaitForPause(30s));
  // The thread drops the id that PrintJob returns, so the server is asked which job it is
  // processing.
  const int job = server.ProcessingJob("tk51");
  ASSERT_GT(job, 0);
  ipp_t* cancelled = server.Request(IPP_OP_CANCEL_JOB, "tk51", [&](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  ASSERT_NE(cancelled, nullptr);
  EXPECT_EQ(ippGetStatusCode(cancelled), IPP_STATUS_OK);
  ippDelete(cancelled);
  // Only after the cancel was answered: resumed earlier, the job could run to its end and be
  // completed instead of canceled.
  device.Resume();
  print.join();
  const auto end = server.WaitForJob("tk51", job);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_CANCELED);

  ASSERT_TRUE(device.WaitForStreams(1, 30s));
  const Bytes stream = device.Streams()[0];
  // The cut stream must still decode without an error and pass the document check, which is given
  // the stream's full size along with its commands.
  const preview::DecodedStream decoded = preview::DecodeStream(stream);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  const auto fault = preview::CheckDocument(decoded.commands, stream.size());
  EXPECT_FALSE(fault) << fault->message;
  // The same document through the filter alone gives the length of an uncancelled stream; a
  // shorter one shows that the cancel took effect midway.
  const FilterRun whole = RunFilterOnRaster(long_document, "", kPpd);
  EXPECT_LT(stream.size(), whole.out.size()) << "the job was cancelled before its end";
  std::printf("cancelled job: %zu of %zu bytes, %zu commands, ends with the trailer\n",
              stream.size(), whole.out.size(), decoded.commands.size());

  // The next job prints whole.
  const std::vector<uint8_t> next = ShortDocument(40);
  const int next_job = server.PrintJob("tk51", "next", next, "image/pwg-raster");
  ASSERT_GT(next_job, 0);
  const auto next_end = server.WaitForJob("tk51", next_job);
  ASSERT_TRUE(next_end);
  EXPECT_EQ(next_end->state, IPP_JSTATE_COMPLETED);
  ASSERT_TRUE(device.WaitForStreams(2, 30s));
  // Equal byte for byte to the filter's own output, so nothing of the cancelled job has leaked
  // into the stream after it.
  EXPECT_TRUE(BytesEqual(device.Streams()[1], RunFilterOnRaster(next, "", kPpd).out));
}

// Each printer's device stops reading after 64 KiB until the other's has too,
// so that both jobs (of more than the socket buffers hold) are halfway
// through at the same time.
TEST(Jobs, TwoPrintersPrintingAtOnceGiveWhatEachGivesAlone) {
  SocketPrinter device_one, device_two;
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("one", "kestrel_tk51", "", device_one.Uri()));
  ASSERT_TRUE(server.AddPrinter("two", "kestrel_tk51", "", device_two.Uri()));
  // Only the second printer gets these defaults, so that settings which crossed between the two
  // jobs would change the bytes of a stream.
  ASSERT_EQ(
      server.SetPrinterAttributes("two",
                                  [](ipp_t* r) {
                                    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                                                 "kestrel-print-mode-default", nullptr, "photo");
                                    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                                                 "kestrel-rotate-default", nullptr, "half-turn");
                                  }),
      IPP_STATUS_OK);
  // Different page counts, 4 and 5, keep the two expected streams apart even without the settings.
  const std::vector<uint8_t> first = LongDocument(4);
  const std::vector<uint8_t> second = LongDocument(5);
  device_one.PauseAfter(64 * 1024);
  device_two.PauseAfter(64 * 1024);
  std::thread print_one([&] { server.PrintJob("one", "first", first, "image/pwg-raster"); });
  std::thread print_two([&] {
    server.PrintJob("two", "second", second, "image/pwg-raster", [](ipp_t* r) {
      // Sent with the job, while mode and rotation come from the printer's defaults: the second
      // stream depends on both sources.
      ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", 30);
    });
  });
  // Kept in a variable and asserted only after both joins, since an assertion that returned here
  // would destroy joinable threads and end the process. The second wait starts once the first has
  // succeeded, so the two can take up to 60 seconds.
  const bool both_halfway = device_one.WaitForPause(30s) && device_two.WaitForPause(30s);
  device_one.Resume();
  device_two.Resume();
  print_one.join();
  print_two.join();
  ASSERT_TRUE(both_halfway);

  ASSERT_TRUE(device_one.WaitForStreams(1, 30s));
  ASSERT_TRUE(device_two.WaitForStreams(1, 30s));
  EXPECT_TRUE(BytesEqual(device_one.Streams()[0], RunFilterOnRaster(first, "", kPpd).out));
  // The filter options that stand for the second job's settings: photo is PrintMode=4, half-turn
  // is Rotate=1 and a print-darkness of 30 is Darkness=3. The first job, with nothing set, is
  // compared with a run without options.
  EXPECT_TRUE(BytesEqual(device_two.Streams()[0],
                         RunFilterOnRaster(second, "PrintMode=4 Rotate=1 Darkness=3", kPpd).out));
}

}  // namespace
}  // namespace kestrel::test
