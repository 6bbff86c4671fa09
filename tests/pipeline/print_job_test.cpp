// A job through the page pipeline as a front end drives it: pages from a grey
// picture it has filled, from rows it fills where the job says, or from rows
// it adds one at a time, between the document's prologue and epilogue.
#include "pipeline/print_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filter/page_loop.h"
#include "halftone/halftone.h"
#include "printer/printer.h"
#include "support/raster_fixture.h"
#include "support/test_job.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

// Rows from memory, white beyond the raster's width and height, as a front
// end without CUPS raster would hand them over.
class MemoryRows {
 public:
  // The raster is held by reference, not copied, so it must outlive this reader.
  explicit MemoryRows(const RasterPage& page) : page_(page) {}
  void Read(GrayPage& rows) {
    ++reads;
    // next_ is a member, so each call goes on at the raster row where the last one stopped,
    // whatever the size of the blocks handed in.
    for (int32_t r = 0; r < rows.rows(); ++r, ++next_) {
      uint8_t* row = rows.row(r);
      std::memset(row, 255, size_t(rows.width()));
      // next_ keeps counting past the raster's height, so rows of a block beyond it keep the white
      // set above. The copy takes the smaller of the two widths, so neither the raster row is
      // overread nor the block's row overrun.
      if (next_ < page_.height)
        std::memcpy(row, page_.pixels.data() + size_t{next_} * page_.bytes_per_line,
                    std::min<size_t>(page_.bytes_per_line, size_t(rows.width())));
    }
  }
  // Counts blocks filled, not rows; PrintThe hands it out through its `reads` argument.
  int reads = 0;

 private:
  const RasterPage& page_;
  uint32_t next_ = 0;
};

// How a front end hands a page over.
enum class Way { Picture, RowsWhole, RowsAsTheyCome, RowByRow };

const char* NameOf(Way way) {
  switch (way) {
    case Way::Picture: return "from a picture";
    case Way::RowsWhole: return "rows filled whole";
    case Way::RowsAsTheyCome: return "rows filled block by block";
    case Way::RowByRow: return "rows added one at a time";
  }
  // Reached just for a value outside the enumerators; without it control could run off the end of
  // a function that returns a value.
  return "";
}

// The page's picture as a front end fills it.
GrayPage PictureOf(const RasterPage& page, const JobContext& job) {
  const auto size = PictureSizeFor(page.bytes_per_line, page.height);
  EXPECT_TRUE(size);
  GrayPage picture = GrayPage::Allocate(*size, BufferKind::GrayPage, job);
  EXPECT_TRUE(picture);
  // The copy below covers bytes_per_line bytes of each row, so a picture wider than its raster
  // gets the white of its remaining columns here. A raster of 550 columns in a picture 69 bytes of
  // eight dots wide, 552 dots, leaves two such columns.
  std::memset(picture.data(), 255, picture.pixels());
  for (uint32_t r = 0; r < page.height; ++r)
    std::memcpy(picture.row(int32_t(r)), page.pixels.data() + size_t{r} * page.bytes_per_line,
                page.bytes_per_line);
  return picture;
}

// Hands `page` to `printer` the way `way` says and prints it; `rows_given`,
// when not null, stops adding rows one at a time after that many.
PageResult PrintThe(const RasterPage& page, Way way, int32_t copies, PrintJob& printer,
                    const JobContext& job, int* reads = nullptr, uint32_t rows_given = UINT32_MAX) {
  // A picture goes in with one call, without StartPage or EndPage, and ownership passes to the
  // printer as a temporary. `reads` and `rows_given` play no part on this way.
  if (way == Way::Picture) return printer.PrintPicture(PictureOf(page, job), copies);
  const auto size = PictureSizeFor(page.bytes_per_line, page.height);
  // The last argument is true just for RowsWhole, the front end that wants the whole picture to
  // fill; for the other two the page's plan decides. When the start is refused the page is given
  // up here, without a call to EndPage.
  if (!size || !printer.StartPage(*size, copies, way == Way::RowsWhole))
    return {PageOutcome::NoMemory};
  if (way == Way::RowByRow) {
    // With the default UINT32_MAX the minimum is the page's height, so every row is added. A
    // smaller count ends the loop early and leaves EndPage to finish a page whose last rows never
    // came.
    for (uint32_t r = 0; r < std::min(page.height, rows_given); ++r)
      printer.AddRow(page.pixels.data() + size_t{r} * page.bytes_per_line, page.bytes_per_line);
    return printer.EndPage();
  }
  MemoryRows rows(page);
  // Each block has to be filled before RowsFilled hands it back, and RowsFilled has to come before
  // the next RowsToFill. A null block ends the loop, and the page is then closed by EndPage like
  // one added row by row.
  while (GrayPage* block = printer.RowsToFill()) {
    rows.Read(*block);
    printer.RowsFilled();
  }
  // Set on the block ways alone, after the last block; a refused page or the other ways leave the
  // caller's value as it was.
  if (reads != nullptr) *reads = rows.reads;
  return printer.EndPage();
}

// A whole job of one page through the pipeline: prologue, page, epilogue.
template <typename PrintOne>
Bytes Job(const DocSettings& doc, const JobContext& job, PrintOne print_one) {
  // Declared before the printer that writes to it, so it is destroyed after it. The bytes are
  // taken after EndDocument so that the epilogue is among them.
  VectorSink sink;
  PrintJob printer(doc, sink, job);
  printer.StartDocument();
  print_one(printer);
  printer.EndDocument();
  return sink.Bytes();
}

// The same page through the filter's page loop.
Bytes FilterJob(const DocSettings& doc, const RasterPage& page, TestJob& job) {
  // The filter reads its pages from a CUPS file, so the raster is written out and opened again
  // rather than handed over in memory.
  const std::string path = WriteFile("page.ras", RasterBytes({page}));
  cups_file_t* input = cupsFileOpen(path.c_str(), "r");
  EXPECT_NE(input, nullptr);
  VectorSink sink;
  // Takes the filter's status output away from the test's own; a tmpfile is deleted when it is
  // closed.
  FILE* status = std::tmpfile();
  print_bitmap(doc, input, {sink, status}, job);
  std::fclose(status);
  cupsFileClose(input);
  return sink.Bytes();
}

// A gradient inside a white border of 20 rows above and below, 16 columns at the left and 24 at
// the right. The unequal sides make a mirrored page differ from a plain one. At 64 by 64 the
// gradient covers rows 20 to 43 and columns 16 to 39.
RasterPage Sample(uint32_t width, uint32_t height) {
  // The final 2 corresponds to the two copies that WhicheverWayThePageComes asks of PrintThe, as
  // FilterJob passes no count of its own.
  RasterPage page = RasterPage::Filled(width, height, 255, 2);
  // The margin is added to r rather than taken from height: the values are unsigned, and height -
  // 20 would wrap to a huge bound on a page of fewer than 20 rows.
  for (uint32_t r = 20; r + 20 < height; ++r)
    for (uint32_t c = 16; c + 24 < width; ++c) page.at(r, c) = uint8_t((r * 5 + c * 3) % 256);
  return page;
}

// One row of the settings table. The name becomes the test's suffix, so it must be unique in its
// table and made of letters and digits; `set` is a plain function pointer, so its lambdas can
// capture nothing.
struct SettingsCase {
  const char* name;
  void (*set)(DocSettings&);
};

// Has no state of its own: it carries the SettingsCase, and both tests below run once for each of
// them.
class SameAsTheFilter : public ::testing::TestWithParam<SettingsCase> {};

// A front end that fills the picture itself, or hands rows over either way,
// prints the page exactly as the filter does, and logs the same stage lines.
TEST_P(SameAsTheFilter, WhicheverWayThePageComes) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  doc.width_mm = 72;
  doc.height_mm = 100;
  // Applied after the common settings so that a case can override them, as the narrow paper does
  // with width_mm and the label with mediaType.
  GetParam().set(doc);
  const RasterPage page = Sample(550, 601);

  // Each run gets its own job, because the logs are compared afterwards and a shared one would mix
  // their lines.
  TestJob filter_job;
  const Bytes want = FilterJob(doc, page, filter_job);
  TestJob picture_job;
  const Bytes from_picture = Job(doc, picture_job, [&](PrintJob& printer) {
    EXPECT_EQ(PrintThe(page, Way::Picture, 2, printer, picture_job).outcome, PageOutcome::Printed);
  });
  EXPECT_TRUE(BytesEqual(from_picture, want));
  for (Way way : {Way::RowsWhole, Way::RowsAsTheyCome, Way::RowByRow}) {
    TestJob rows_job;
    const Bytes from_rows = Job(doc, rows_job, [&](PrintJob& printer) {
      EXPECT_EQ(PrintThe(page, way, 2, printer, rows_job).outcome, PageOutcome::Printed);
    });
    EXPECT_TRUE(BytesEqual(from_rows, want)) << NameOf(way);
    EXPECT_EQ(rows_job.log(), picture_job.log()) << NameOf(way);
  }
  // The filter logs the header and the page before the stages.
  const auto& filter_log = filter_job.log();
  // Has to be an ASSERT: the next check steps back from the end of the filter's log by the length
  // of the picture's, which would land before its beginning if it were the shorter one.
  ASSERT_GE(filter_log.size(), picture_job.log().size());
  EXPECT_EQ(
      std::vector<std::string>(filter_log.end() - long(picture_job.log().size()), filter_log.end()),
      picture_job.log());
}

// Rows that never come are white, as the filter makes the rows that the end
// of its input cut off.
TEST_P(SameAsTheFilter, RowsThatDoNotComeAreWhite) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  doc.width_mm = 72;
  doc.height_mm = 100;
  GetParam().set(doc);
  const RasterPage page = Sample(550, 601);
  // `page` stays whole and is what the row by row run takes its rows from; `cut` is the expected
  // picture, with the white already painted in from row 250.
  RasterPage cut = page;
  for (uint32_t r = 250; r < cut.height; ++r)
    for (uint32_t c = 0; c < cut.bytes_per_line; ++c) cut.at(r, c) = 255;

  TestJob want_job;
  const Bytes want = Job(
      doc, want_job, [&](PrintJob& printer) { PrintThe(cut, Way::Picture, 1, printer, want_job); });
  TestJob job;
  const Bytes got = Job(doc, job, [&](PrintJob& printer) {
    // 250 is 31 * 8 + 2, so the rows stop neither at a multiple of 8 nor at one of 64, and EndPage
    // has a partly given group of rows to complete.
    EXPECT_EQ(PrintThe(page, Way::RowByRow, 1, printer, job, nullptr, 250).outcome,
              PageOutcome::Printed);
  });
  EXPECT_TRUE(BytesEqual(got, want));
}

// The widths follow from eight dots to the millimetre: the 550 columns fit the common 72 mm, 576
// dots, but not the 40 mm of the narrow paper, 320 dots, and a quarter turn lays the 601 rows
// across those 576 dots, so it has to be fitted.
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
                                     // 15 sets all four side bits: 1 top, 2 bottom, 4 right, 8
                                     // left. The 16 of the next case sets none of them.
                                     d.SavePaper = 15;
                                   }},
                      SettingsCase{"MaskWithoutASideOnContinuousPaper",
                                   [](DocSettings& d) {
                                     d.mediaType = 0;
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

// A page of continuous paper whose top and bottom are trimmed.
struct TrimCase {
  const char* name;
  uint32_t height;                                     // raster rows
  // Half open and in raster rows: {300, 301} is the single row 300. An empty list makes a page of
  // background alone.
  std::vector<std::pair<uint32_t, uint32_t>> content;  // rows [from, to) with content
  // Top and bottom together; 1 is the top alone and 2 the bottom alone.
  int16_t mask = 3;
  void (*set)(DocSettings&) = [](DocSettings&) {};
  uint8_t background = 255;          // of the raster's rows without content
  // Used twice: TrimPage whitens the raster from this row on, and PrintThe stops adding rows
  // there, so both describe the same page.
  uint32_t rows_given = UINT32_MAX;  // rows the front end hands over
};

// Content is taken modulo 255, not 256, so its values run from 0 to 254 and no content pixel has
// the white value 255. It covers columns 16 to 525 of the 550.
RasterPage TrimPage(const TrimCase& t) {
  RasterPage page = RasterPage::Filled(550, t.height, t.background);
  for (auto [from, to] : t.content)
    for (uint32_t r = from; r < to; ++r)
      for (uint32_t c = 16; c + 24 < 550; ++c) page.at(r, c) = uint8_t((r * 5 + c * 3) % 255);
  // Comes after the content is drawn, so it wipes content as well: with content {200, 400} and 250
  // rows given, rows 200 to 249 remain. The whole picture then shows what the row by row run has
  // to arrive at.
  for (uint32_t r = std::min(t.rows_given, t.height); r < t.height; ++r)
    for (uint32_t c = 0; c < 550; ++c) page.at(r, c) = 255;
  return page;
}

DocSettings TrimSettings(const TrimCase& t, int16_t mode) {
  DocSettings doc = ExpectedBuiltinSettings();
  // Continuous paper, where the trim applies, and 300 mm of it, 2400 dots, so that the tallest
  // case of 700 rows is not longer than the paper, which would call for the whole picture.
  doc.mediaType = 0;
  doc.SavePaper = t.mask;
  doc.width_mm = 72;
  doc.height_mm = 300;
  doc.mode = mode;
  // Runs last so that a case can override what is set above, such as the paper's width.
  t.set(doc);
  return doc;
}

class TrimmedAsTheRowsCome : public ::testing::TestWithParam<TrimCase> {};

// A page whose top and bottom are trimmed streams, and prints and logs
// exactly what the whole picture trimmed gives, in every mode but error
// diffusion, whichever way its rows come.
TEST_P(TrimmedAsTheRowsCome, PrintsWhatTheWholePictureDoes) {
  const TrimCase& t = GetParam();
  const RasterPage page = TrimPage(t);
  // Stops at 3 because mode 4, error diffusion, needs the whole picture, and the check at the end
  // of the loop asks that none was held.
  for (int16_t mode = 0; mode <= 3; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const DocSettings doc = TrimSettings(t, mode);
    TestJob whole_job;
    const Bytes want = Job(doc, whole_job, [&](PrintJob& printer) {
      EXPECT_EQ(PrintThe(page, Way::Picture, 2, printer, whole_job).outcome, PageOutcome::Printed);
    });
    // RowsWhole is left out, since it asks for the whole picture and could not pass the check on
    // GrayPage requests.
    for (Way way : {Way::RowsAsTheyCome, Way::RowByRow}) {
      TestJob job;
      const Bytes got = Job(doc, job, [&](PrintJob& printer) {
        EXPECT_EQ(PrintThe(page, way, 2, printer, job, nullptr, t.rows_given).outcome,
                  PageOutcome::Printed);
      });
      EXPECT_TRUE(BytesEqual(got, want)) << NameOf(way);
      EXPECT_EQ(job.log(), whole_job.log()) << NameOf(way);
      // Equal bytes alone would not show that the page streamed: a page held whole gives the same
      // ones. That no GrayPage buffer was asked for does show it.
      EXPECT_TRUE(job.Requests(BufferKind::GrayPage).empty()) << NameOf(way) << " holds the page";
    }
  }
}

// The cases place the edges of the content at the page's first and last rows, inside a block, and
// on both sides of rows 64 and 128, in heights that are and are not multiples of 8.
INSTANTIATE_TEST_SUITE_P(
    PrintJob, TrimmedAsTheRowsCome,
    ::testing::Values(
        TrimCase{"ContentInTheMiddle", 600, {{200, 260}}},
        TrimCase{"TopOnly", 600, {{200, 260}}, 1}, TrimCase{"BottomOnly", 600, {{200, 260}}, 2},
        TrimCase{"MaskBitsBeyondTheSides", 600, {{200, 260}}, 3 | 16 | 32},
        TrimCase{"ContentInTheFirstRows", 600, {{0, 30}}},
        TrimCase{"ContentToTheLastRowOfAnOddHeight", 601, {{560, 601}}},
        TrimCase{"OneContentRowInAnOddHeight", 599, {{300, 301}}},
        TrimCase{"WhiteThroughout", 600, {}},
        TrimCase{"BlankRunsLongerThanTheMargin", 700, {{50, 60}, {200, 210}, {400, 401}}},
        TrimCase{"BlankRunsShorterThanTheMargin", 600, {{10, 20}, {30, 40}, {580, 590}}},
        TrimCase{"TopEdgeWithinABlock", 300, {{100, 110}}},
        TrimCase{"ContentAroundBlockBoundaries", 300, {{63, 65}, {127, 129}}},
        TrimCase{"SmallerThanABlock", 40, {{12, 13}}},
        TrimCase{"NegativeOfADarkPage",
                 601,
                 {{200, 260}},
                 3,
                 [](DocSettings& d) {
                   // This case's background is 0, the last value below, so it is the negative that
                   // turns the rows outside 200 to 260 white; a trim judged on the raster's own
                   // values would find no blank rows.
                   d.NegativeImage = 1;
                   d.MirrorImage = 1;
                 },
                 0},
        TrimCase{"ShiftedOnThePaper",
                 600,
                 {{200, 260}},
                 3,
                 [](DocSettings& d) {
                   d.horizontal = -1;
                   d.vertical = 2;
                 }},
        TrimCase{"ShiftedDownByMoreThanTheKeptRows",
                 600,
                 {{300, 310}},
                 3,
                 [](DocSettings& d) { d.vertical = 20; }},
        TrimCase{
            "NarrowOnWidePaper", 600, {{300, 310}}, 3, [](DocSettings& d) { d.width_mm = 80; }},
        TrimCase{"InputEndsEarly", 600, {{200, 400}}, 3, [](DocSettings&) {}, 255, 250}),
    [](const auto& p) { return std::string(p.param.name); });

// A trimmed page that is cancelled, or whose output fails, while it is
// written stops where the whole picture's stops.
TEST(PrintJob, TrimmedAndStoppedAsTheWholePicture) {
  // The name is empty because this case never becomes a test's suffix. Its 300 rows of content are
  // enough for the page to reach a third write.
  const TrimCase t{"", 600, {{100, 400}}};
  const RasterPage page = TrimPage(t);
  const DocSettings doc = TrimSettings(t, 2);
  for (bool cancel : {true, false}) {
    for (size_t nth : {size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::string(cancel ? "cancelled" : "failed") + " at write " +
                   std::to_string(nth));
      TestJob whole_job;
      // With a job the sink cancels it at the nth write; with null the write itself fails. No
      // document is started here, so the count begins with the page's own writes.
      StoppingSink whole_sink(nth, cancel ? &whole_job : nullptr);
      PrintJob whole(doc, whole_sink, whole_job);
      EXPECT_EQ(PrintThe(page, Way::Picture, 2, whole, whole_job).outcome, PageOutcome::Stopped);
      for (Way way : {Way::RowsAsTheyCome, Way::RowByRow}) {
        TestJob job;
        StoppingSink sink(nth, cancel ? &job : nullptr);
        PrintJob printer(doc, sink, job);
        EXPECT_EQ(PrintThe(page, way, 2, printer, job).outcome, PageOutcome::Stopped)
            << NameOf(way);
        // `inner` holds what got through before the stop, so the streamed page must break off at
        // the same byte as the whole one.
        EXPECT_TRUE(BytesEqual(sink.inner.Bytes(), whole_sink.inner.Bytes())) << NameOf(way);
        EXPECT_EQ(job.log(), whole_job.log()) << NameOf(way);
      }
    }
  }
  // Cancelled before its end, the page writes and logs nothing.
  TestJob job;
  VectorSink sink;
  PrintJob printer(doc, sink, job);
  ASSERT_TRUE(printer.StartPage({69, 600}, 1, false));
  // Half of the 600 rows go in, among them content from row 100 on, before the cancel. The empty
  // sink below therefore also shows that adding rows sends nothing out ahead of EndPage.
  for (uint32_t r = 0; r < 300; ++r) printer.AddRow(&page.pixels[size_t{r} * 550], 550);
  job.Cancel();
  EXPECT_EQ(printer.EndPage().outcome, PageOutcome::Stopped);
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_TRUE(job.log().empty());
}

// A picture that SavePaper leaves alone, unlogged (rows not a multiple of 8),
// prints the same streamed or not: it is held whole either way.
TEST(PrintJob, APictureTheTrimLeavesAloneIsHeldWhole) {
  const TrimCase t{"", 601, {{100, 200}}};
  const RasterPage page = TrimPage(t);
  const DocSettings doc = TrimSettings(t, 0);
  // The size is written out, not taken from PictureSizeFor, to keep the 601 rows, 75 * 8 + 1, as
  // they are. Passing false says that the source does not need the whole picture, so the true
  // comes from the plan itself.
  EXPECT_TRUE(PlanPage(doc, {69, 601}, false).whole_picture);
  std::vector<Bytes> streams;
  std::vector<std::vector<std::string>> logs;
  for (bool whole : {true, false}) {
    TestJob job;
    streams.push_back(Job(doc, job, [&](PrintJob& printer) {
      // A failed ASSERT leaves just this lambda, not the test; Job still ends the document and the
      // comparisons below still run.
      ASSERT_TRUE(printer.StartPage({69, 601}, 1, whole));
      for (uint32_t r = 0; r < page.height; ++r)
        printer.AddRow(&page.pixels[size_t{r} * page.bytes_per_line], page.bytes_per_line);
      EXPECT_EQ(printer.EndPage().outcome, PageOutcome::Printed);
    }));
    logs.push_back(job.log());
  }
  EXPECT_TRUE(BytesEqual(streams[1], streams[0]));
  EXPECT_EQ(logs[1], logs[0]);
}

// `source_reads_whole` goes into PlanPage and `whole_picture` is the answer expected of it.
struct PlanCase {
  const char* name;
  void (*set)(DocSettings&);
  bool source_reads_whole;
  bool whole_picture;
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, NeedsTheWholePictureOnlyForAStageThatDoes) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.width_mm = 72;
  GetParam().set(doc);
  // The size is 72 bytes by 800 rows, 576 by 800 dots or 72 by 100 mm, so it fills the paper's
  // width exactly. Paper of 71 mm, or a height of 99 mm, is one millimetre short and turns the
  // answer to true.
  EXPECT_EQ(PlanPage(doc, {72, 800}, GetParam().source_reads_whole).whole_picture,
            GetParam().whole_picture);
}

// The rule the table pins down: trimming top and bottom can stream, but a left or right bit, a
// half or quarter turn, a page larger than the paper, error diffusion, or a source that reads
// whole each needs the whole picture. -1 has all bits set, 4 and 8 among them, so it counts as a
// trim of the sides.
INSTANTIATE_TEST_SUITE_P(
    PlanPage, Plan,
    ::testing::Values(
        PlanCase{"ThresholdAsItComes", [](DocSettings&) {}, false, false},
        PlanCase{"ToneAsItComes",
                 [](DocSettings& d) {
                   d.NegativeImage = 1;
                   d.MirrorImage = 1;
                   d.mode = 3;
                 },
                 false, false},
        PlanCase{"SourceThatReadsWhole", [](DocSettings&) {}, true, true},
        PlanCase{"HalfTurn", [](DocSettings& d) { d.rotate = 1; }, false, true},
        PlanCase{"QuarterTurn", [](DocSettings& d) { d.rotate = 2; }, false, true},
        PlanCase{"OtherRotateValue", [](DocSettings& d) { d.rotate = 4; }, false, false},
        PlanCase{"TopTrimAsItComes", [](DocSettings& d) { d.SavePaper = 1; }, false, false},
        PlanCase{"TopAndBottomTrimAsItComes", [](DocSettings& d) { d.SavePaper = 3 | 16; }, false,
                 false},
        PlanCase{"RightTrim", [](DocSettings& d) { d.SavePaper = 2 | 4; }, false, true},
        PlanCase{"LeftTrim", [](DocSettings& d) { d.SavePaper = 1 | 8; }, false, true},
        PlanCase{"TopTrimOfAPageLongerThanThePaper",
                 [](DocSettings& d) {
                   d.SavePaper = 1;
                   d.height_mm = 99;
                 },
                 false, true},
        PlanCase{"TopTrimFromASourceThatReadsWhole", [](DocSettings& d) { d.SavePaper = 2; }, true,
                 true},
        PlanCase{"NegativeMaskTrimsEverySide", [](DocSettings& d) { d.SavePaper = -1; }, false,
                 true},
        PlanCase{"MaskBitsBeyondTheFourSidesTrimNothing",
                 [](DocSettings& d) { d.SavePaper = 16 | 32; }, false, false},
        PlanCase{"TrimMaskOnLabels",
                 [](DocSettings& d) {
                   d.SavePaper = 1;
                   d.mediaType = 1;
                 },
                 false, false},
        PlanCase{"WiderThanThePaper", [](DocSettings& d) { d.width_mm = 71; }, false, true},
        PlanCase{"LongerThanThePaper", [](DocSettings& d) { d.height_mm = 99; }, false, true},
        PlanCase{"Diffusion", [](DocSettings& d) { d.mode = 4; }, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PrintJob, NoPictureOrAPageBeyondTheBoundPrintsNothing) {
  const DocSettings doc = ExpectedBuiltinSettings();
  VectorSink sink;
  const JobContext job;
  PrintJob printer(doc, sink, job);
  EXPECT_EQ(printer.PrintPicture(GrayPage(), 1).outcome, PageOutcome::NoMemory);
  // The first size is 2^16 bytes by 2^13 rows, 2^29 bytes or 2^32 dots, one more than 32 bits can
  // count; the second has a negative width.
  for (const PictureSize size : {PictureSize{1 << 16, 1 << 13}, PictureSize{-1, 8}}) {
    for (bool whole : {false, true}) {
      EXPECT_FALSE(printer.StartPage(size, 1, whole));
      EXPECT_EQ(printer.RowsToFill(), nullptr) << "no row is asked for";
      // After a refused start the remaining calls must still be harmless: no block is offered, a
      // null row is ignored, and EndPage reports NoMemory again.
      printer.AddRow(nullptr, 0);
      EXPECT_EQ(printer.EndPage().outcome, PageOutcome::NoMemory);
    }
  }
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_EQ(sink.flushes, 0);
}

// Whichever buffer the page needs first cannot be had: the page is not
// started and nothing of it is written; the next page prints.
TEST(PrintJob, APageWithoutItsBuffersIsNotStarted) {
  const RasterPage page = Sample(64, 64);
  const DocSettings doc = ExpectedBuiltinSettings();
  // Each pair names a way and a buffer it needs: the whole picture for RowsWhole, the page of bits
  // and the block of grey rows for the streamed ways.
  const std::pair<Way, BufferKind> cases[] = {{Way::RowsWhole, BufferKind::GrayPage},
                                              {Way::RowsAsTheyCome, BufferKind::BitPage},
                                              {Way::RowsAsTheyCome, BufferKind::GrayBlock},
                                              {Way::RowByRow, BufferKind::GrayBlock}};
  for (const auto& [way, kind] : cases) {
    {
      TestJob job;
      // Refuses one request of that kind, so the second PrintThe, with the same printer and job,
      // gets its buffers.
      job.Refuse(kind, 1);
      VectorSink sink;
      PrintJob printer(doc, sink, job);
      int reads = 0;
      EXPECT_EQ(PrintThe(page, way, 1, printer, job, &reads).outcome, PageOutcome::NoMemory)
          << NameOf(way) << ", buffer kind " << int(kind);
      EXPECT_EQ(reads, 0);
      EXPECT_TRUE(sink.writes.empty());
      // Same printer as the refused page: a start that failed halfway must leave nothing behind
      // that hinders the next one.
      EXPECT_EQ(PrintThe(page, way, 1, printer, job).outcome, PageOutcome::Printed);
    }
  }
}

TEST(PrintJob, CancelledWhileReadWritesNothingOfThePage) {
  // One cancelled job serves all four ways, so the log checked after the loop covers them
  // together.
  TestJob job;
  job.Cancel();
  const RasterPage page = Sample(64, 64);
  for (Way way : {Way::Picture, Way::RowsWhole, Way::RowsAsTheyCome, Way::RowByRow}) {
    VectorSink sink;
    PrintJob printer(ExpectedBuiltinSettings(), sink, job);
    EXPECT_EQ(PrintThe(page, way, 1, printer, job).outcome, PageOutcome::Stopped) << NameOf(way);
    EXPECT_TRUE(sink.writes.empty()) << NameOf(way);
  }
  EXPECT_TRUE(job.log().empty()) << "nor logs its stages";
}

// A page of three bands a copy whose stream stops at its first band is not
// reported printed, whichever way it came and whatever stopped it.
TEST(PrintJob, CancelledOrFailedWhileWrittenIsStopped) {
  const RasterPage page = Sample(64, 64);
  for (bool cancel : {true, false}) {
    for (Way way : {Way::Picture, Way::RowsWhole, Way::RowsAsTheyCome, Way::RowByRow}) {
      TestJob job;
      // Stops at the first write, while two copies are asked for, so most of the page is still to
      // come.
      StoppingSink sink(1, cancel ? &job : nullptr);
      PrintJob printer(ExpectedBuiltinSettings(), sink, job);
      EXPECT_EQ(PrintThe(page, way, 2, printer, job).outcome, PageOutcome::Stopped)
          << (cancel ? "cancelled, " : "failed, ") << NameOf(way);
      EXPECT_TRUE(printer.Stopped());
      // Stopped() holds for both causes; this call tells them apart and is true just when the
      // output failed without a cancel.
      EXPECT_EQ(printer.FailedUncancelled(), !cancel);
    }
  }
}

// A job's frame: the prologue once, each page's copies followed by a flush,
// the epilogue and a last flush.
TEST(PrintJob, WritesTheFrameOnce) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  // 8 mm is 64 dots, so the 64 by 64 page fits the paper exactly and needs no scaling; the
  // expected stream below can go straight from picture to bits.
  doc.width_mm = 8;
  doc.height_mm = 8;
  const RasterPage page = Sample(64, 64);
  VectorSink sink;
  TestJob job;
  {
    PrintJob printer(doc, sink, job);
    printer.StartDocument();
    EXPECT_EQ(PrintThe(page, Way::RowByRow, 2, printer, job).outcome, PageOutcome::Printed);
    // Already 1 after the first page, so StartDocument does not flush, and two copies share a
    // single flush.
    EXPECT_EQ(sink.flushes, 1);
    EXPECT_EQ(PrintThe(page, Way::Picture, 1, printer, job).outcome, PageOutcome::Printed);
    EXPECT_EQ(sink.flushes, 2);
    printer.EndDocument();
    EXPECT_EQ(sink.flushes, 3);
  }
  // The expected stream is put together from the driver's own calls, without PrintJob, in the
  // order the job must keep: start, two copies of the page, one copy, end.
  VectorSink want;
  DrvStartDoc(doc, want);
  for (int32_t copies : {2, 1}) {
    // Both expected pages are built from the whole picture, though the first was printed row by
    // row, so the comparison also holds the streamed page to the whole one.
    GrayPage picture = PictureOf(page, job);
    BitPage bits =
        BitPage::AllocateBlank(picture.line_bytes(), picture.rows(), BufferKind::BitPage, job);
    ASSERT_TRUE(Gray2Bytes(picture, bits, HalftoneModeOf(doc.mode), job));
    DrvSendPage(doc, bits, copies, want, job);
  }
  DrvEndDoc(doc, want);
  EXPECT_TRUE(BytesEqual(sink.Bytes(), want.Bytes()));
}

}  // namespace
}  // namespace kestrel::test
