// Two jobs on two threads at once, as a printer application runs the jobs of
// two printers: each job's stream, status lines and log are exactly what the
// job gives alone, whatever the other does with its log, its cancellation
// and its allocation seam.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "filter/page_loop.h"
#include "support/raster_fixture.h"
#include "support/test_job.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

// A printer sink that cancels its job after a number of writes, as an
// operator cancelling in the middle of the job would.
class CancellingSink final : public OutputSink {
 public:
  CancellingSink(TestJob& job, size_t cancel_after) : job_(job), cancel_after_(cancel_after) {}
  void Write(const uint8_t* data, size_t size) override {
    inner.Write(data, size);
    if (inner.writes.size() == cancel_after_) job_.Cancel();
  }
  void Flush() override { inner.Flush(); }
  VectorSink inner;

 private:
  TestJob& job_;
  size_t cancel_after_;
};

struct JobSetup {
  DocSettings doc;
  std::string raster_path;
  BufferKind refused;   // the job's own allocation refusal
  size_t cancel_after;  // writes before the job is cancelled; 0: never
};

struct JobResult {
  Bytes stream;
  std::string status;
  std::vector<std::string> log;
  int exit = -1;
};

JobResult RunJob(const JobSetup& setup) {
  TestJob job;
  job.Refuse(setup.refused);
  CancellingSink printer(job, setup.cancel_after);
  cups_file_t* input = cupsFileOpen(setup.raster_path.c_str(), "r");
  EXPECT_NE(input, nullptr);
  FILE* status = std::tmpfile();
  JobResult result;
  result.exit = print_bitmap(setup.doc, input, {printer, status}, job);
  cupsFileClose(input);
  std::rewind(status);
  char line[256];
  while (std::fgets(line, sizeof line, status)) result.status += line;
  std::fclose(status);
  result.stream = printer.inner.Bytes();
  result.log = job.log();
  return result;
}

// A picture whose rows and columns all differ, in greys every mode treats
// differently.
RasterPage Picture(uint32_t width, uint32_t height, uint32_t seed) {
  RasterPage page = RasterPage::Filled(width, height, 255);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) page.at(r, c) = uint8_t((r * 3 + c * seed) % 256);
  return page;
}

void ExpectSame(const JobResult& got, const JobResult& alone, const char* name) {
  EXPECT_TRUE(BytesEqual(got.stream, alone.stream)) << name;
  EXPECT_EQ(got.status, alone.status) << name;
  EXPECT_EQ(got.log, alone.log) << name;
  EXPECT_EQ(got.exit, alone.exit) << name;
}

TEST(TwoJobs, OnTwoThreadsEachGivesWhatItGivesAlone) {
  // A: labels on media type 2, a half turn, error diffusion without memory
  // for its state (so every page falls back to the ordered dither, with a
  // warning).
  JobSetup a;
  a.doc = ExpectedBuiltinSettings();
  a.doc.mediaType = 2;
  a.doc.width_mm = 104;
  a.doc.height_mm = 153;
  a.doc.rotate = 1;
  a.doc.mode = 4;
  a.raster_path = WriteFile("a.ras", RasterBytes({Picture(832, 1216, 5), Picture(832, 1216, 7)}));
  a.refused = BufferKind::DiffusionState;
  a.cancel_after = 0;
  // B: a compressed receipt converted block by block, negative, trimmed
  // nowhere, shifted, cancelled in its second page; the whole-picture buffer
  // it never asks for is refused.
  JobSetup b;
  b.doc = ExpectedBuiltinSettings();
  b.doc.width_mm = 80;
  b.doc.height_mm = 2000;
  b.doc.mode = 3;
  b.doc.NegativeImage = 1;
  b.doc.vertical = 2;
  b.raster_path = WriteFile(
      "b.ras", RasterBytes({Picture(576, 4000, 11), Picture(576, 4000, 13), Picture(576, 800, 17)},
                           CUPS_RASTER_WRITE_COMPRESSED));
  b.refused = BufferKind::GrayPage;
  b.cancel_after = 400;

  const JobResult alone_a = RunJob(a);
  const JobResult alone_b = RunJob(b);
  ASSERT_EQ(alone_a.exit, 0);
  ASSERT_NE(alone_a.status.find("WARNING: Not enough memory for error diffusion"),
            std::string::npos);
  ASSERT_EQ(alone_b.status, "PAGE: 1 1\nPAGE: 2 1\n") << "B is cancelled in its second page";
  ASSERT_FALSE(alone_a.log.empty());

  for (int round = 0; round < 3; ++round) {
    std::barrier start(2);
    JobResult got_a, got_b;
    std::thread thread_a([&] {
      start.arrive_and_wait();
      got_a = RunJob(a);
    });
    std::thread thread_b([&] {
      start.arrive_and_wait();
      got_b = RunJob(b);
    });
    thread_a.join();
    thread_b.join();
    ExpectSame(got_a, alone_a, "job A");
    ExpectSame(got_b, alone_b, "job B");
  }
}

}  // namespace
}  // namespace kestrel::test
