// The public page pipeline as a front end calls it: from a grey picture it
// has filled, or from a source of rows, one page at a time between the
// document's prologue and epilogue.
#include "pipeline/page_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter/page_loop.h"
#include "support/raster_fixture.h"
#include "support/test_job.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

// Rows from memory, white beyond the raster's width and height, as a front
// end without CUPS raster would hand them over.
class MemoryRows final : public RowSource {
 public:
  // Keeps a reference to the page, which must outlive this object. The flag changes nothing in how
  // rows are delivered, just the answer ReadsWholePage gives the pipeline.
  MemoryRows(const RasterPage& page, bool whole) : page_(page), whole_(whole) {}
  // Fills as many rows as it is handed and carries on where the last call ended, so the page may
  // be taken in one call or in several. Each row is whitened first, so whatever lies right of the
  // raster or below it stays white; the shorter of the two widths bounds the copy.
  void Read(GrayPage& rows) override {
    ++reads;
    for (int32_t r = 0; r < rows.rows(); ++r, ++next_) {
      uint8_t* row = rows.row(r);
      std::memset(row, 255, size_t(rows.width()));
      if (next_ < page_.height)
        std::memcpy(row, page_.pixels.data() + size_t{next_} * page_.bytes_per_line,
                    std::min<size_t>(page_.bytes_per_line, size_t(rows.width())));
    }
  }
  bool ReadsWholePage() const override { return whole_; }
  // Counts calls of Read, not rows, so a test can tell that the source was left untouched.
  int reads = 0;

 private:
  const RasterPage& page_;
  bool whole_;
  // The next raster row to hand out. Nothing sets it back, so an object serves one page; reading
  // on past the end yields white rows.
  uint32_t next_ = 0;
};

// The page's picture as a front end fills it.
GrayPage PictureOf(const RasterPage& page, const JobContext& job) {
  const auto size = PictureSizeFor(page.bytes_per_line, page.height);
  EXPECT_TRUE(size);
  GrayPage picture = WhitePicture(*size, job);
  EXPECT_TRUE(picture);
  // Copied row by row because the picture may be wider than the raster's lines; what lies beyond
  // them keeps the content WhitePicture gave it.
  for (uint32_t r = 0; r < page.height; ++r)
    std::memcpy(picture.row(int32_t(r)), page.pixels.data() + size_t{r} * page.bytes_per_line,
                page.bytes_per_line);
  return picture;
}

// A whole job of one page through the pipeline: prologue, page, epilogue.
template <typename PrintOne>
Bytes Job(const DocSettings& doc, PrintOne print_one) {
  // The callback writes its page into the same sink between the two document calls, so the result
  // can be compared byte for byte with a whole stream from FilterJob.
  VectorSink sink;
  DrvStartDoc(doc, sink);
  print_one(sink);
  DrvEndDoc(doc, sink);
  return sink.Bytes();
}

// The same page through the filter's page loop.
Bytes FilterJob(const DocSettings& doc, const RasterPage& page, TestJob& job) {
  // print_bitmap reads from an open CUPS file, so the page is written to disk first. The status
  // output goes to a temporary file that is dropped unread, while the caller keeps the job and can
  // look at its log afterwards.
  const std::string path = WriteFile("page.ras", RasterBytes({page}));
  cups_file_t* input = cupsFileOpen(path.c_str(), "r");
  EXPECT_NE(input, nullptr);
  VectorSink sink;
  FILE* status = std::tmpfile();
  print_bitmap(doc, input, {sink, status}, job);
  std::fclose(status);
  cupsFileClose(input);
  return sink.Bytes();
}

// Grey values within white margins of 20 rows above and below, 16 columns left and 24 right; at
// 550 x 601 that fills rows 20 to 580 and columns 16 to 525. The bounds add to r and c instead of
// subtracting from the size, which would wrap round for a small unsigned size. The page asks for
// two copies, which direct calls to PrintPage must pass themselves.
RasterPage Sample(uint32_t width, uint32_t height) {
  RasterPage page = RasterPage::Filled(width, height, 255, 2);
  for (uint32_t r = 20; r + 20 < height; ++r)
    for (uint32_t c = 16; c + 24 < width; ++c) page.at(r, c) = uint8_t((r * 5 + c * 3) % 256);
  return page;
}

// One change to the settings. The name becomes part of the test's name, so it has to be unique and
// made of letters, digits or underscores. A plain function pointer is enough because the lambdas
// capture nothing.
struct SettingsCase {
  const char* name;
  void (*set)(DocSettings&);
};

class SameAsTheFilter : public ::testing::TestWithParam<SettingsCase> {};

// A front end that fills the picture itself, or hands rows over, prints the
// page exactly as the filter does, and logs the same stage lines.
TEST_P(SameAsTheFilter, FromAPictureOrFromRows) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  doc.width_mm = 72;
  doc.height_mm = 100;
  // Applied last, so a case can override the values above, as the narrow paper does with a width
  // of 40.
  GetParam().set(doc);
  // Neither size is a multiple of 8: 550 is 68 * 8 + 6 and 601 is 75 * 8 + 1, so the page ends
  // within a byte of dots.
  const RasterPage page = Sample(550, 601);

  // Each way of printing gets a job of its own, which keeps the logs apart for the comparisons
  // below.
  TestJob filter_job;
  const Bytes want = FilterJob(doc, page, filter_job);
  TestJob picture_job;
  const Bytes from_picture = Job(doc, [&](OutputSink& out) {
    EXPECT_EQ(PrintPage(doc, PictureOf(page, picture_job), 2, out, picture_job).outcome,
              PageOutcome::Printed);
  });
  EXPECT_TRUE(BytesEqual(from_picture, want));
  for (bool whole : {false, true}) {
    TestJob rows_job;
    // Made afresh in each round, since the source does not rewind.
    MemoryRows rows(page, whole);
    const Bytes from_rows = Job(doc, [&](OutputSink& out) {
      EXPECT_EQ(PrintPage(doc, *PictureSizeFor(550, 601), rows, 2, out, rows_job).outcome,
                PageOutcome::Printed);
    });
    EXPECT_TRUE(BytesEqual(from_rows, want)) << (whole ? "read whole" : "read as it comes");
    EXPECT_EQ(rows_job.log(), picture_job.log());
  }
  // The filter logs the header and the page before the stages.
  const auto& filter_log = filter_job.log();
  // Checked first because the next step counts back from the end of the filter's log by the length
  // of the other; a shorter log would put that iterator before the beginning.
  ASSERT_GE(filter_log.size(), picture_job.log().size());
  EXPECT_EQ(
      std::vector<std::string>(filter_log.end() - long(picture_job.log().size()), filter_log.end()),
      picture_job.log());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SameAsTheFilter,
    ::testing::Values(SettingsCase{"Threshold", [](DocSettings& d) { d.mode = 0; }},
                      SettingsCase{"ClusteredDither", [](DocSettings& d) { d.mode = 3; }},
                      SettingsCase{"Diffusion", [](DocSettings& d) { d.mode = 4; }},
                      SettingsCase{"NegativeMirror",
                                   [](DocSettings& d) {
                                     d.NegativeImage = 1;
                                     d.MirrorImage = 1;
                                     d.mode = 2;
                                   }},
                      SettingsCase{"HalfTurn", [](DocSettings& d) { d.rotate = 1; }},
                      SettingsCase{"QuarterTurnFitted", [](DocSettings& d) { d.rotate = 2; }},
                      SettingsCase{"TrimmedOnContinuousPaper",
                                   [](DocSettings& d) {
                                     d.mediaType = 0;
                                     // 15 sets all four low bits, one for each side.
                                     d.SavePaper = 15;
                                   }},
                      SettingsCase{"MaskWithoutASideOnContinuousPaper",
                                   [](DocSettings& d) {
                                     d.mediaType = 0;
                                     // 16 sets none of the four side bits, so the mask is not zero
                                     // and yet asks for no trimming.
                                     d.SavePaper = 16;
                                   }},
                      SettingsCase{"ScaledToNarrowPaper", [](DocSettings& d) { d.width_mm = 40; }},
                      SettingsCase{"ShiftedOnALabel",
                                   [](DocSettings& d) {
                                     d.mediaType = 1;
                                     d.horizontal = -2;
                                     d.vertical = 3;
                                   }}),
    [](const auto& p) { return std::string(p.param.name); });

// source_reads_whole is passed to PlanPage as the source's answer, and whole_picture is the plan
// expected in return.
struct PlanCase {
  const char* name;
  void (*set)(DocSettings&);
  bool source_reads_whole;
  bool whole_picture;
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, NeedsTheWholePictureOnlyForAStageThatDoes) {
  // The page is 72 bytes, or 576 dots, wide and 800 rows long. At 8 dots to the millimetre it just
  // fits a width of 72 mm, so the case with 71 mm, 568 dots, needs scaling; so does the one with a
  // height of 99 mm, which holds 792 rows.
  DocSettings doc = ExpectedBuiltinSettings();
  doc.width_mm = 72;
  GetParam().set(doc);
  EXPECT_EQ(PlanPage(doc, {72, 800}, GetParam().source_reads_whole).whole_picture,
            GetParam().whole_picture);
}

INSTANTIATE_TEST_SUITE_P(
    PlanPage, Plan,
    ::testing::Values(
        PlanCase{"ThresholdAsItComes", [](DocSettings&) {}, false, false},
        PlanCase{"ToneAsItComes",
                 [](DocSettings& d) {
                   // Negative, mirror and the mode 3 matrix can each be worked out from the row at
                   // hand and its position, so no other rows have to be kept.
                   d.NegativeImage = 1;
                   d.MirrorImage = 1;
                   d.mode = 3;
                 },
                 false, false},
        PlanCase{"SourceThatReadsWhole", [](DocSettings&) {}, true, true},
        PlanCase{"HalfTurn", [](DocSettings& d) { d.rotate = 1; }, false, true},
        PlanCase{"QuarterTurn", [](DocSettings& d) { d.rotate = 2; }, false, true},
        PlanCase{"OtherRotateValue", [](DocSettings& d) { d.rotate = 4; }, false, false},
        PlanCase{"TrimOnContinuousPaper", [](DocSettings& d) { d.SavePaper = 1; }, false, true},
        PlanCase{"NegativeMaskTrimsEverySide", [](DocSettings& d) { d.SavePaper = -1; }, false,
                 true},
        PlanCase{"MaskBitsBeyondTheFourSidesTrimNothing",
                 [](DocSettings& d) { d.SavePaper = 16 | 32; }, false, false},
        PlanCase{"TrimMaskOnLabels",
                 [](DocSettings& d) {
                   // The same mask as in the trimming case for continuous paper; the media type is
                   // what makes the difference.
                   d.SavePaper = 1;
                   d.mediaType = 1;
                 },
                 false, false},
        PlanCase{"WiderThanThePaper", [](DocSettings& d) { d.width_mm = 71; }, false, true},
        PlanCase{"LongerThanThePaper", [](DocSettings& d) { d.height_mm = 99; }, false, true},
        PlanCase{"Diffusion", [](DocSettings& d) { d.mode = 4; }, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PrintPage, NoPictureOrAPageBeyondTheBoundPrintsNothing) {
  const DocSettings doc = ExpectedBuiltinSettings();
  VectorSink sink;
  EXPECT_EQ(PrintPage(doc, GrayPage(), 1, sink, {}).outcome, PageOutcome::NoMemory);
  const RasterPage page = Sample(64, 64);
  MemoryRows rows(page, false);
  // The first size is 65536 bytes of 8 dots by 8192 rows, which makes 2^32 pixels; the second has
  // a negative line length. Both must be refused before the source is asked for anything, which is
  // why one source can serve both rounds.
  for (const PictureSize size : {PictureSize{1 << 16, 1 << 13}, PictureSize{-1, 8}}) {
    EXPECT_EQ(PrintPage(doc, size, rows, 1, sink, {}).outcome, PageOutcome::NoMemory);
  }
  EXPECT_EQ(rows.reads, 0) << "no row is read";
  EXPECT_TRUE(sink.writes.empty());
}

TEST(PrintPage, CancelledWhileReadWritesNothingOfThePage) {
  TestJob job;
  // Cancelled before any page starts, so the three calls below all meet a job that is already
  // cancelled, and must report Stopped rather than NoMemory.
  job.Cancel();
  const RasterPage page = Sample(64, 64);
  for (bool whole : {false, true}) {
    MemoryRows rows(page, whole);
    VectorSink sink;
    // 8 bytes by 64 rows is the size of the 64 x 64 sample.
    EXPECT_EQ(PrintPage(ExpectedBuiltinSettings(), {8, 64}, rows, 1, sink, job).outcome,
              PageOutcome::Stopped);
    EXPECT_TRUE(sink.writes.empty());
  }
  VectorSink sink;
  EXPECT_EQ(PrintPage(ExpectedBuiltinSettings(), PictureOf(page, job), 1, sink, job).outcome,
            PageOutcome::Stopped);
  EXPECT_TRUE(sink.writes.empty());
  // The one job is shared by all three calls, so its empty log speaks for the pages read from rows
  // as well as for the picture.
  EXPECT_TRUE(job.log().empty()) << "nor logs its stages";
}

// A page of three bands a copy whose stream stops at its first band is not
// reported printed, whichever way it came and whatever stopped it.
TEST(PrintPage, CancelledOrFailedWhileWrittenIsStopped) {
  const RasterPage page = Sample(64, 64);
  // Given the job, the sink cancels it; given null, it fails by itself. The outcome has to be
  // Stopped for both.
  for (bool cancel : {true, false}) {
    for (bool whole : {false, true}) {
      // A new job and sink for each round, so that a cancellation or failure in one cannot decide
      // the outcome of the next.
      TestJob job;
      StoppingSink sink(1, cancel ? &job : nullptr);
      MemoryRows rows(page, whole);
      EXPECT_EQ(PrintPage(ExpectedBuiltinSettings(), {8, 64}, rows, 2, sink, job).outcome,
                PageOutcome::Stopped)
          << (cancel ? "cancelled" : "failed") << (whole ? ", read whole" : ", read as it comes");
    }
    TestJob job;
    StoppingSink sink(1, cancel ? &job : nullptr);
    // Two copies are asked for here as well, so most of the bands are still to come when the first
    // one stops the stream.
    EXPECT_EQ(PrintPage(ExpectedBuiltinSettings(), PictureOf(page, job), 2, sink, job).outcome,
              PageOutcome::Stopped)
        << (cancel ? "cancelled" : "failed") << ", from a picture";
  }
}

}  // namespace
}  // namespace kestrel::test
