// The real kestrelfilter program, run as CUPS runs it, with the built-in
// settings (no PPD, no options).
#include <gtest/gtest.h>

#include <cstdlib>

#include "filter/expected_stream.h"
#include "support/run_filter.h"

namespace kestrel::test {
namespace {

// What the log holds, in this order, once the settings are read without a PPD. It comes after the
// EntryLines and before any line about the input, so the tests join the parts in that sequence.
const std::vector<std::string> kSettingsLines{"PPD=", "can't param ppdfile", "doc->darkness = 1",
                                              "doc->speed = 4"};

// Expects argv[0] to be the queue name, as CUPS passes it, so args must start with the queue and
// not with the job id: the first argument line is "argv[0]:kestrel-test-queue".
std::vector<std::string> EntryLines(const std::vector<std::string>& args) {
  std::vector<std::string> lines{"Enter main"};
  for (size_t i = 0; i < args.size(); ++i)
    lines.push_back("argv[" + std::to_string(i) + "]:" + args[i]);
  lines.push_back("Begin main");
  return lines;
}

// Order matters, because the tests compare the whole log line by line.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Two pages of two copies each show that copies are repeated page by page (1, 1, 2, 2) and that
// the status has one PAGE line a page, giving its number and copies.
TEST(FilterBinary, WholeJobFromStandardInput) {
  // 1680 pixels are the built-in 210 mm paper: no fit, no shift.
  const std::vector<RasterPage> pages{Pattern(1680, 40, 2), Pattern(1680, 25, 2)};
  const FilterRun run = RunFilterOnRaster(RasterBytes(pages));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 2\nPAGE: 2 2\n");
  EXPECT_TRUE(BytesEqual(run.out, BuiltinJob(pages)));
}

TEST(FilterBinary, PrintsWhatTheRasterToolMadeOfAPgm) {
  const RasterPage page = Pattern(1680, 21);
  std::string pgm = "P5 1680 21 255\n";
  // In a binary PGM the pixels follow the header's last line break directly, one byte each for a
  // maximum of 255, so the page's bytes can be appended as they are.
  pgm.append(page.pixels.begin(), page.pixels.end());
  const std::string pgm_path = WriteFile("page.pgm", pgm);
  const std::string raster_path = TempPath("page.ras");
  // The quotes keep each path one word for the shell. The copies are set here because a PGM has no
  // place for them; the filter must then find them in the raster header.
  const std::string command = std::string(KESTREL_RASTERGEN_BINARY) + " --pgm '" + pgm_path +
                              "' --copies 2 --compressed '" + raster_path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const FilterRun run = RunFilterOnRaster(ReadFile(raster_path));
  EXPECT_EQ(run.err, "PAGE: 1 2\n");
  // The pattern page was made with one copy, so the expected job needs the 2 given to the tool.
  RasterPage twice = page;
  twice.copies = 2;
  EXPECT_TRUE(BytesEqual(run.out, BuiltinJob({twice})));
}

TEST(FilterBinary, SevenArgumentsReadTheNamedFile) {
  const std::vector<RasterPage> pages{Pattern(1680, 30)};
  const std::string path = WriteFile("job.ras", RasterBytes(pages));
  FilterCall call;
  // The queue is argv[0], which makes the path argv[6], the seventh argument.
  call.args = {"queue", "7", "u", "t", "1", "", path};
  // A different page on standard input makes the output differ if the filter reads it instead of
  // the file.
  call.stdin_bytes = RasterBytes({Pattern(8, 8)});  // ignored
  const FilterRun run = RunFilter(call);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 1\n");
  EXPECT_TRUE(BytesEqual(run.out, BuiltinJob(pages)));
}

TEST(FilterBinary, PageGeometryRoundsUpToMultiplesOf8) {
  // 100 bytes per line: 13 packed bytes, the last 4 pixels white; 1001 rows:
  // 1008, the last 7 white. A 25-row page prints bands of 24 and 8.
  for (auto [bpl, height] : {std::pair{100u, 1001u}, {1680u, 25u}}) {
    // The page is all black, so the white padding stands out: a dot in an added row or column
    // would change the bytes.
    RasterPage page = RasterPage::Filled(bpl, height, 0);
    const FilterRun run = RunFilterOnRaster(RasterBytes({page}));
    EXPECT_TRUE(BytesEqual(run.out, BuiltinJob({page}))) << bpl << " x " << height;
  }
  // The second band's header is also checked at its place: 15 bytes of prologue, 8 of band header
  // and 210 x 24 = 5040 of picture put it at offset 5063. The size check comes first because the
  // slice would otherwise run past the end of a short output.
  const FilterRun run = RunFilterOnRaster(RasterBytes({RasterPage::Filled(1680, 25, 0)}));
  ASSERT_GE(run.out.size(), 15u + 8u + 210u * 24u + 8u);
  EXPECT_TRUE(
      BytesEqual(Bytes(run.out.begin() + 15 + 8 + 210 * 24, run.out.begin() + 15 + 16 + 210 * 24),
                 BandHeader(210, 8)));
}

TEST(FilterBinary, LogsThePageLoopInOrder) {
  // 576 pixels make the logged width of 72, as 576 / 8. With 3 copies asked for, the stage lines
  // still appear once: the page is worked out once and its result sent three times.
  const FilterRun run = RunFilterOnRaster(RasterBytes({Pattern(576, 1200, 3)}));
  const std::vector<std::string> args{"kestrel-test-queue", "1", "tester", "test job", "1", ""};
  EXPECT_EQ(run.log,
            Join({EntryLines(args),
                  kSettingsLines,
                  {"cups_file is not null", "header.cupsHeight 1200", "header.cupsBytesPerLine 576",
                   "PAGE: 1 3", "Rote++: width=72,height=1200", "Rote--: width=72,height=1200",
                   "SavePaper++: 0", "SavePaper--: width=72,height=1200",
                   "Scale--: width=72,height=1200", "Exit main"}}));
}

TEST(FilterBinary, WrongArgumentCountGivesUsage) {
  // The count includes argv[0], so 6 and 7 are the good ones. 5 and 8 lie just outside them, and 1
  // is the queue name alone.
  for (size_t count : {5u, 8u, 1u}) {
    FilterCall call;
    call.args = {"queue", "1", "u", "t", "1", "", "file", "extra"};
    call.args.resize(count);
    const FilterRun run = RunFilter(call);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "ERROR: kestrelfilter job-id user title copies options [file]\n");
    EXPECT_TRUE(run.out.empty());
    // The arguments are logged before they are counted, so even a refused call shows them. No
    // settings lines follow, as the filter stops before reading any.
    EXPECT_EQ(run.log, Join({EntryLines(call.args), {"Input param is not enough"}}));
  }
}

TEST(FilterBinary, MissingInputFileIsAnErrorNotASuccess) {
  FilterCall call;
  call.args = {"queue", "1", "u", "t", "1", "", "/nonexistent/job.ras"};
  const FilterRun run = RunFilter(call);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "ERROR: Unable to open raster file\n");
  // Nothing at all is printed, unlike a job whose input opens but has no pages: the prologue is
  // only sent once the input is open.
  EXPECT_TRUE(run.out.empty());
  // The settings are still read and logged.
  EXPECT_EQ(run.log, Join({EntryLines(call.args), kSettingsLines, {"Exit main"}}));
}

// Input that opens but holds no page to print: the document's prologue and
// epilogue as for any job, then the error as the last line, exit status 1,
// and the log of a job without pages.
TEST(FilterBinary, InputWithoutPagesFailsTheJob) {
  const Bytes empty_job = Cat({Prologue(0x10, 0x01), kDocTrailer});
  const Bytes no_pages = RasterBytes({});  // a sync word and nothing else
  const Bytes one_page = RasterBytes({Pattern(1680, 8)});
  // The sync word takes 4 bytes, and the 100 after it are only the start of the header, so no page
  // can be made of them.
  const Bytes cut_header(one_page.begin(), one_page.begin() + 4 + 100);
  // A good page with all its rows follows this header and the one of no width. If the filter
  // skipped the bad header and read on, that page would be printed and the test would fail.
  cups_page_header2_t no_rows = GreyHeader(Pattern(1680, 8));
  no_rows.cupsHeight = 0;
  cups_page_header2_t no_width = GreyHeader(Pattern(1680, 8));
  no_width.cupsBytesPerLine = 0;
  const auto rows = Pattern(1680, 8).pixels;
  const std::pair<const char*, Bytes> inputs[] = {
      {"empty", Bytes{}},
      {"no sync word", Bytes{'n', 'o', 't', ' ', 'r', 'a', 's', 't', 'e', 'r'}},
      {"sync word only", no_pages},
      {"first header cut short", cut_header},
      {"first header of no rows",
       RasterBytesFromHeaders({no_rows, GreyHeader(Pattern(1680, 8))}, {{}, rows})},
      {"first header of no width",
       RasterBytesFromHeaders({no_width, GreyHeader(Pattern(1680, 8))}, {{}, rows})},
  };
  const std::vector<std::string> args{"kestrel-test-queue", "1", "tester", "test job", "1", ""};
  // Whether the input is empty, no raster, cut short or has a size of 0, the outcome must be the
  // same down to the log.
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    const FilterRun run = RunFilterOnRaster(input);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "ERROR: No pages found\n");
    EXPECT_TRUE(BytesEqual(run.out, empty_job));
    EXPECT_EQ(run.log,
              Join({EntryLines(args), kSettingsLines, {"cups_file is not null", "Exit main"}}));
  }
}

TEST(FilterBinary, ZeroSizeHeaderEndsTheJob) {
  // libcups itself refuses a header with cupsHeight 0, so the loop ends there
  // and the pages after it are never read.
  RasterPage empty = Pattern(1680, 8);
  std::vector<cups_page_header2_t> headers{GreyHeader(Pattern(1680, 8)),
                                           GreyHeader(Pattern(1680, 8)), GreyHeader(empty),
                                           GreyHeader(Pattern(1680, 8))};
  // The bad header is the third of four. Two pages have been printed by then, so the job succeeds,
  // where the same header in first place fails it with "No pages found".
  headers[2].cupsHeight = 0;
  const auto rows = Pattern(1680, 8).pixels;
  // Rows are paired with headers by position, so the page without rows still needs its empty
  // entry; otherwise the last page's rows would go to the wrong header.
  const Bytes raster = RasterBytesFromHeaders(headers, {rows, rows, {}, rows});
  const FilterRun run = RunFilterOnRaster(raster);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 1\nPAGE: 2 1\n");
  EXPECT_TRUE(BytesEqual(run.out, BuiltinJob({Pattern(1680, 8), Pattern(1680, 8)})));
}

TEST(FilterBinary, InputEndingInsideAPagePrintsItsMissingRowsWhite) {
  RasterPage page = Pattern(1680, 48);
  // Cuts the data after 20 of the 48 rows, at the end of a row, while the header still promises
  // 48.
  std::vector<uint8_t> half(page.pixels.begin(), page.pixels.begin() + 1680 * 20);
  const FilterRun run = RunFilterOnRaster(RasterBytesFromHeaders({GreyHeader(page)}, {half}));
  EXPECT_EQ(run.err, "PAGE: 1 1\n");
  RasterPage arrived = page;
  // Rows 20 to 47 are expected as white, so the page keeps its full height and both its bands of
  // 24. The input's early end adds no error line to the status.
  std::fill(arrived.pixels.begin() + 1680 * 20, arrived.pixels.end(), 255);
  EXPECT_TRUE(BytesEqual(run.out, BuiltinJob({arrived})));
}

TEST(FilterBinary, PageBeyondTheBoundFailsLikeAFailedAllocation) {
  // Sizes whose 32-bit products wrap: a negative picture size, a size of 0,
  // and a height that rounds up to 0 rows.
  struct Case {
    uint32_t bytes_per_line, height;
  } cases[] = {{576, 3728265}, {65536, 65536}, {1680, 0xFFFFFFF9u}, {0x7FFFFFFF, 8}};
  // 3728265 rounds up to 3728272 rows, and 576 times that is 2147484672, just above the largest
  // signed 32-bit value. 65536 x 65536 is 2^32, which wraps to 0, and so does 0xFFFFFFF9 + 7 when
  // the height is rounded up.
  for (const auto& c : cases) {
    RasterPage first = Pattern(1680, 8);
    cups_page_header2_t huge = GreyHeader(first);
    huge.cupsBytesPerLine = c.bytes_per_line;
    // One byte a pixel means the width equals the bytes per line, so both are changed together to
    // keep the header consistent.
    huge.cupsWidth = c.bytes_per_line;
    huge.cupsHeight = c.height;
    // The huge page is followed by only 4096 bytes, as it has to be refused for its size before
    // its pixels matter.
    const Bytes raster =
        RasterBytesFromHeaders({GreyHeader(first), huge}, {first.pixels, Bytes(4096, 0)});
    const FilterRun run = RunFilterOnRaster(raster);
    // The job ends at the refused page but is closed in order: the first page and the trailer are
    // printed and the status is 0. The second PAGE line is there because it is written before the
    // memory is asked for.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "PAGE: 1 1\nPAGE: 2 1\nERROR: Unable to allocate memory\n")
        << c.bytes_per_line << " x " << c.height;
    EXPECT_TRUE(BytesEqual(run.out, BuiltinJob({first})));
  }
}

}  // namespace
}  // namespace kestrel::test
