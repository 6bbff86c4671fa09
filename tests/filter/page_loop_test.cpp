// The page loop in-process, with settings the test sets, a job context of the
// test's (its log, its cancellation, every buffer's allocation failure) and a
// printer sink of the test's.
#include "filter/page_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "filter/expected_stream.h"
#include "support/test_job.h"

namespace kestrel::test {
namespace {

struct LoopRun {
  VectorSink printer;
  std::string status;
  int result = -1;
};

std::string ReadStatus(FILE* status) {
  std::string text;
  std::rewind(status);
  char line[256];
  while (std::fgets(line, sizeof line, status)) text += line;
  std::fclose(status);
  return text;
}

// Runs the page loop on `raster` into `printer`; returns the status text.
std::string RunLoopInto(const DocSettings& doc, const Bytes& raster, OutputSink& printer,
                        const JobContext& job, int& result) {
  const std::string path = WriteFile("loop.ras", raster);
  cups_file_t* input = cupsFileOpen(path.c_str(), "r");
  EXPECT_NE(input, nullptr);
  FILE* status = std::tmpfile();
  result = print_bitmap(doc, input, {printer, status}, job);
  cupsFileClose(input);
  return ReadStatus(status);
}

LoopRun RunLoop(const DocSettings& doc, const Bytes& raster, const JobContext& job = {}) {
  LoopRun run;
  run.status = RunLoopInto(doc, raster, run.printer, job, run.result);
  return run;
}

class PageLoop : public ::testing::Test {
 protected:
  TestJob job;
};

TEST_F(PageLoop, RoadOfOnePage) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  doc.width_mm = 72;
  RasterPage page = Pattern(576, 48);
  const LoopRun run = RunLoop(doc, RasterBytes({page}));
  EXPECT_EQ(run.status, "PAGE: 1 1\n");
  const Bytes bits = PackThreshold128(page);
  EXPECT_TRUE(BytesEqual(
      run.printer.Bytes(),
      Cat({Bytes{0x10, 0xFF, 0xF1, 0x02, 0x10, 0x40, 0x1F, 0x80, 0x01, 0x30, 0x10, 0xFF, 0x10, 0x00,
                 0x01},
           Bytes{0x1F, 0x11, 0x51}, Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x18, 0x00},
           Bytes(bits.begin(), bits.begin() + 1728),
           Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x18, 0x00},
           Bytes(bits.begin() + 1728, bits.end()), Bytes{0x1D, 0x0C, 0x1F, 0x11, 0x50},
           Bytes{0x10, 0xFF, 0xF1, 0x45}})));
  // The printer is flushed after the page and after the epilogue.
  EXPECT_EQ(run.printer.flushes, 2);
}

TEST_F(PageLoop, FailedPictureOrPackedPageEndsTheJobWithTheEpilogue) {
  for (BufferKind kind : {BufferKind::GrayPage, BufferKind::BitPage}) {
    // The second page's buffer is the one refused.
    job.Refuse(kind, 2);
    const std::vector<RasterPage> pages{Pattern(1680, 8), Pattern(1680, 16), Pattern(1680, 8)};
    const LoopRun run = RunLoop(ExpectedBuiltinSettings(), RasterBytes(pages), job);
    EXPECT_EQ(run.status, "PAGE: 1 1\nPAGE: 2 1\nERROR: Unable to allocate memory\n");
    EXPECT_TRUE(BytesEqual(run.printer.Bytes(), BuiltinJob({pages[0]})));
    EXPECT_EQ(run.result, 0);
  }
}

TEST_F(PageLoop, DiffusionWithoutMemoryFallsBackToOrderedDitherWithAWarning) {
  job.Refuse(BufferKind::DiffusionState);
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mode = 4;
  const LoopRun run = RunLoop(doc, RasterBytes({RasterPage::Filled(1680, 8, 128)}), job);
  EXPECT_EQ(
      run.status,
      "PAGE: 1 1\nWARNING: Not enough memory for error diffusion, page 1 printed with ordered "
      "dither\n");
  doc.mode = 2;
  const LoopRun dither = RunLoop(doc, RasterBytes({RasterPage::Filled(1680, 8, 128)}));
  EXPECT_TRUE(BytesEqual(run.printer.Bytes(), dither.printer.Bytes()));
}

TEST_F(PageLoop, CancelledJobPrintsNoFurtherPage) {
  job.Cancel();
  const LoopRun run = RunLoop(ExpectedBuiltinSettings(), RasterBytes({Pattern(1680, 8)}), job);
  EXPECT_EQ(run.status, "");
  EXPECT_TRUE(BytesEqual(run.printer.Bytes(), Cat({Prologue(0x10, 0x01), kDocTrailer})));
  // Cancelled before its first page, the job is not a failed one.
  EXPECT_EQ(run.result, 0);
}

// Notes how much of the status text had been written at each flush of the
// printer stream.
class FlushWatch final : public OutputSink {
 public:
  explicit FlushWatch(FILE* status) : status_(status) {}
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  void Flush() override { status_at_flush.push_back(std::ftell(status_)); }
  Bytes bytes;
  std::vector<long> status_at_flush;

 private:
  FILE* status_;
};

TEST_F(PageLoop, NoPageIsReportedAfterTheFlushedEpilogue) {
  const std::string path = WriteFile("loop.ras", RasterBytes({}));
  cups_file_t* input = cupsFileOpen(path.c_str(), "r");
  ASSERT_NE(input, nullptr);
  FILE* status = std::tmpfile();
  FlushWatch printer(status);
  EXPECT_EQ(print_bitmap(ExpectedBuiltinSettings(), input, {printer, status}, job), 1);
  cupsFileClose(input);
  EXPECT_TRUE(BytesEqual(printer.bytes, Cat({Prologue(0x10, 0x01), kDocTrailer})));
  EXPECT_EQ(printer.status_at_flush, std::vector<long>{0});
  std::rewind(status);
  char line[256] = {};
  EXPECT_NE(std::fgets(line, sizeof line, status), nullptr);
  EXPECT_STREQ(line, "ERROR: No pages found\n");
  std::fclose(status);
}

TEST_F(PageLoop, CopiesAreLimitedTo9999) {
  RasterPage page = RasterPage::Filled(8, 8, 255, 2147483647u);
  const LoopRun run = RunLoop(ExpectedBuiltinSettings(), RasterBytes({page}));
  EXPECT_EQ(run.status, "PAGE: 1 9999\n");
  // Prologue, then 9999 copies of one band header and its bytes, then the trailer.
  EXPECT_EQ(run.printer.writes.size(), 2u + 2u * 9999u);
}

TEST_F(PageLoop, ZeroCopiesPrintNothingForThePage) {
  const LoopRun run =
      RunLoop(ExpectedBuiltinSettings(), RasterBytes({RasterPage::Filled(8, 8, 0, 0)}));
  EXPECT_EQ(run.status, "PAGE: 1 0\n");
  EXPECT_TRUE(BytesEqual(run.printer.Bytes(), Cat({Prologue(0x10, 0x01), kDocTrailer})));
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// A compressed page that no whole-picture stage needs is converted block by
// block as it is read (the buffer kind of its rows says so); it must print
// and log exactly as the same page read whole.
TEST(ConvertedAsRead, PrintsAndLogsExactlyAsTheWholePicture) {
  RasterPage page = RasterPage::Filled(576, 203, 255);
  for (uint32_t r = 0; r < page.height; ++r)
    for (uint32_t c = 0; c < page.bytes_per_line; ++c)
      page.at(r, c) = uint8_t((r * 5 + c * 3 + (r * c) % 17) % 256);
  const Bytes whole = RasterBytes({page});
  const Bytes as_read = RasterBytes({page}, CUPS_RASTER_WRITE_COMPRESSED);
  for (int16_t mode : {int16_t{0}, int16_t{1}, int16_t{2}, int16_t{3}, int16_t{7}}) {
    for (int tone : {0, 1, 2, 3}) {
      DocSettings doc = ExpectedBuiltinSettings();
      doc.width_mm = 72;
      doc.mode = mode;
      doc.NegativeImage = int16_t(tone & 1);
      doc.MirrorImage = int16_t(tone & 2);
      doc.horizontal = 1;
      TestJob whole_job, block_job;
      const LoopRun want = RunLoop(doc, whole, whole_job);
      const LoopRun got = RunLoop(doc, as_read, block_job);
      EXPECT_TRUE(BytesEqual(got.printer.Bytes(), want.printer.Bytes()))
          << "mode " << mode << " tone " << tone;
      EXPECT_EQ(block_job.log(), whole_job.log()) << "mode " << mode << " tone " << tone;
      EXPECT_EQ(whole_job.Requests(BufferKind::GrayBlock).size(), 0u);
      EXPECT_EQ(whole_job.Requests(BufferKind::GrayPage).size(), 1u);
      EXPECT_EQ(block_job.Requests(BufferKind::GrayBlock).size(), 1u);
      EXPECT_EQ(block_job.Requests(BufferKind::GrayPage).size(), 0u);
    }
  }
}

// Each stage that needs the whole picture sends the same compressed page the
// whole way.
TEST(ConvertedAsRead, NotWhenAStageNeedsTheWholePicture) {
  const Bytes as_read = RasterBytes({Pattern(576, 64)}, CUPS_RASTER_WRITE_COMPRESSED);
  const struct {
    const char* stage;
    int16_t DocSettings::* field;
    int16_t value;
  } cases[] = {{"half turn", &DocSettings::rotate, 1},
               {"quarter turn", &DocSettings::rotate, 3},
               {"trimming of the right", &DocSettings::SavePaper, 2 | 4},
               {"trimming of the left", &DocSettings::SavePaper, 1 | 8},
               {"scaling", &DocSettings::width_mm, 50},
               {"diffusion", &DocSettings::mode, 4}};
  for (const auto& c : cases) {
    DocSettings doc = ExpectedBuiltinSettings();
    doc.width_mm = 72;
    doc.*c.field = c.value;
    TestJob job;
    RunLoop(doc, as_read, job);
    EXPECT_EQ(job.Requests(BufferKind::GrayBlock).size(), 0u) << c.stage;
    EXPECT_EQ(job.Requests(BufferKind::GrayPage).size(), 1u) << c.stage;
  }
}

TEST(ConvertedAsRead, OddWidthsAndRefusedBlock) {
  // 100 bytes a row: rows are read a call each and converted as read, so a
  // refused whole picture does not matter and a refused block does.
  const RasterPage page = Pattern(100, 77);
  TestJob no_picture;
  no_picture.Refuse(BufferKind::GrayPage);
  const LoopRun run = RunLoop(ExpectedBuiltinSettings(), RasterBytes({page}), no_picture);
  EXPECT_TRUE(BytesEqual(run.printer.Bytes(), BuiltinJob({page})));
  TestJob no_block;
  no_block.Refuse(BufferKind::GrayBlock);
  const LoopRun refused = RunLoop(ExpectedBuiltinSettings(), RasterBytes({page}), no_block);
  EXPECT_EQ(refused.status, "PAGE: 1 1\nERROR: Unable to allocate memory\n");
  EXPECT_TRUE(BytesEqual(refused.printer.Bytes(), Cat({Prologue(0x10, 0x01), kDocTrailer})));
}

// A printer sink whose writes start failing after a number of them, as a
// pipe whose reader went away; it cancels the job first when asked to.
class FailingSink final : public OutputSink {
 public:
  FailingSink(size_t good_writes, TestJob* cancel_first = nullptr)
      : good_writes_(good_writes), cancel_first_(cancel_first) {}
  void Write(const uint8_t* data, size_t size) override {
    if (failed_) return;
    if (writes.size() == good_writes_) {
      if (cancel_first_ != nullptr) cancel_first_->Cancel();
      failed_ = true;
      return;
    }
    writes.emplace_back(data, data + size);
  }
  void Flush() override {}
  bool Failed() const override { return failed_; }
  std::vector<Bytes> writes;

 private:
  size_t good_writes_;
  TestJob* cancel_first_;
  bool failed_ = false;
};

// The second band of the first of three pages fails: nothing more is written
// or computed, one line says so, and the job fails; the log gets no line of
// it.
TEST(FailedOutput, EndsTheJobWithOneLineAndNoFurtherPage) {
  const std::vector<RasterPage> pages(3, Pattern(576, 48));
  TestJob job;
  FailingSink printer(3);  // prologue, the first band's header and picture
  int result = -1;
  const std::string status =
      RunLoopInto(ExpectedBuiltinSettings(), RasterBytes(pages), printer, job, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(status, "PAGE: 1 1\nERROR: Unable to write print data\n");
  EXPECT_EQ(printer.writes.size(), 3u);
  EXPECT_EQ(job.Requests(BufferKind::GrayPage).size(), 1u) << "no further page is computed";
  TestJob alone;
  RunLoop(ExpectedBuiltinSettings(), RasterBytes({pages[0]}), alone);
  EXPECT_EQ(job.log(), alone.log()) << "the log is that of the one page";
}

// CUPS stops the backend of a cancelled job too: its failed writes are no
// fault of the job's.
TEST(FailedOutput, AfterACancellationEndsTheJobQuietly) {
  TestJob job;
  FailingSink printer(3, &job);
  int result = -1;
  const std::string status =
      RunLoopInto(ExpectedBuiltinSettings(), RasterBytes({Pattern(576, 48)}), printer, job, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(status, "PAGE: 1 1\n");
}

// A failure that comes with no page counted still names the write, not the
// input.
TEST(FailedOutput, ReplacesTheNoPagesLine) {
  TestJob job;
  FailingSink printer(0);
  int result = -1;
  const std::string status =
      RunLoopInto(ExpectedBuiltinSettings(), RasterBytes({}), printer, job, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(status, "ERROR: Unable to write print data\n");
}

}  // namespace
}  // namespace kestrel::test
