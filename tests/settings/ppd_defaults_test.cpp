// The PPD's Default keywords over the built-in values, read through libcups
// from small PPD files written by the tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings_fixture.h"
#include "support/raster_fixture.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::CaptureLog;
using test::ExpectedBuiltinSettings;
using test::SettingsEqual;
using test::WritePpd;

// Writes small PPD files, lets set_pstops_with_ppd read them over the built-in settings, and
// checks the resulting DocSettings and log. Most tests go through ReadPpd, which returns the
// file's path, the changed settings and the captured lines in this struct; the path is kept
// because the first log line names it. A keyword that is absent leaves its built-in value, while
// one that is present is read as a number, narrowed to 16 bits and stored. The tables then pin the
// exceptions: page size, print speed, trim mask and max_width.
struct PpdRun {
  std::string path;
  DocSettings doc;
  std::vector<std::string> log;
};

// set_pstops_with_ppd over the built-in values with `lines` as the PPD.
PpdRun ReadPpd(const std::string& lines) {
  // The settings start from the built-in values, not from zeros, so tests can see which of them a
  // PPD leaves in place.
  PpdRun run{WritePpd(lines), ExpectedBuiltinSettings(), {}};
  run.log = CaptureLog(
      [&](const JobContext& job) { set_pstops_with_ppd(run.doc, run.path.c_str(), job); });
  return run;
}

// A null path logs the same two lines as an empty one, with nothing after "PPD=".
TEST(PpdDefaults, WithoutPpdVariableNothingChanges) {
  DocSettings doc = ExpectedBuiltinSettings();
  const auto log =
      CaptureLog([&](const JobContext& job) { set_pstops_with_ppd(doc, nullptr, job); });
  EXPECT_EQ(log, (std::vector<std::string>{"PPD=", "can't param ppdfile"}));
  EXPECT_TRUE(SettingsEqual(doc, ExpectedBuiltinSettings()));
}

// The text.ppd row holds a keyword line that would set the darkness in a real PPD. It is written
// with WriteFile instead of WritePpd, so it lacks what makes libcups accept the file, and the
// keyword must have no effect.
TEST(PpdDefaults, UnreadablePpdChangesNothing) {
  const struct {
    const char* edge;
    std::string path;
  } cases[] = {
      {"missing file", test::TempPath("missing.ppd")},
      {"not a PPD", test::WriteFile("text.ppd", std::string("*DefaultDarkness: 3\n"))},
      {"empty file", test::WriteFile("empty.ppd", std::string())},
      {"a directory", ::testing::TempDir()},
      {"empty path", ""},
  };
  for (const auto& c : cases) {
    DocSettings doc = ExpectedBuiltinSettings();
    const auto log =
        CaptureLog([&](const JobContext& job) { set_pstops_with_ppd(doc, c.path.c_str(), job); });
    EXPECT_EQ(log, (std::vector<std::string>{"PPD=" + c.path, "can't param ppdfile"})) << c.edge;
    EXPECT_TRUE(SettingsEqual(doc, ExpectedBuiltinSettings())) << c.edge;
  }
}

// Every keyword, written in the reverse of the lookup order: the settings and
// the "ppdfile" lines still follow the lookup order.
TEST(PpdDefaults, EveryKeywordInLookupOrder) {
  // Most keywords carry a number of their own, so two settings stored in each other's place would
  // show up in the comparison. The custom size limits have different maxima for width and height
  // for the same reason.
  const PpdRun run = ReadPpd(
      "*cupsModelNumber: 51\n"
      "*ParamCustomPageSize Width: 1 points 72 226.77\n"
      "*ParamCustomPageSize Height: 2 points 72 5669.29\n"
      "*DefaultPageTailLogo: 27\n*DefaultPageFrontLogo: 26\n*DefaultBuzzer: 25\n"
      "*DefaultCashDrawer: 24\n*DefaultCutter: 23\n*DefaultFeedAftPage: 22\n"
      "*DefaultFeedBefPage: 21\n*DefaultFeedAftDoc: 20\n*DefaultFeedBefDoc: 19\n"
      "*DefaultLabelLocate: 18\n*DefaultSavePaper: 0\n*DefaultSavePaperDown: 1\n"
      "*DefaultSavePaperUp: 0\n*DefaultSavePaperRight: 1\n*DefaultSavePaperLeft: 0\n"
      "*DefaultGapOffset: 12\n*DefaultGapHeight: 11\n*DefaultFeed: 10\n"
      "*DefaultImgNegative: 9\n*DefaultImgMirror: 8\n*DefaultRotate: 7\n"
      "*DefaultPrintMode: 6\n*DefaultMediaType: 5\n*DefaultVertical: 4\n"
      "*DefaultHorizontal: 3\n*DefaultPrintSpeed: 20\n*DefaultDarkness: 1\n"
      "*DefaultPageSize: w226h566\n");

  // The custom limits are logged width first, then height, under the same label. max_width comes
  // after the page size, so that size is read before the limit from this PPD is known. The keyword
  // lines show the text as written: DefaultPrintSpeed logs 20 although 2 is stored.
  EXPECT_EQ(run.log, (std::vector<std::string>{
                         "PPD=" + run.path,
                         "module_number:51",
                         "custom_min:72.000000",
                         "custom_min:72.000000",
                         "custom_max:226.770004",
                         "custom_max:5669.290039",
                         "ppdfile DefaultPageSize:w226h566",
                         "(wxh)|80|200|",
                         "max_width:80",
                         "ppdfile DefaultDarkness:1",
                         "ppdfile DefaultPrintSpeed:20",
                         "ppdfile DefaultHorizontal:3",
                         "ppdfile DefaultVertical:4",
                         "ppdfile DefaultMediaType:5",
                         "ppdfile DefaultPrintMode:6",
                         "ppdfile DefaultRotate:7",
                         "ppdfile DefaultImgMirror:8",
                         "ppdfile DefaultImgNegative:9",
                         "ppdfile DefaultFeed:10",
                         "ppdfile DefaultGapHeight:11",
                         "ppdfile DefaultGapOffset:12",
                         "ppdfile DefaultSavePaperLeft:0",
                         "ppdfile DefaultSavePaperRight:1",
                         "ppdfile DefaultSavePaperUp:0",
                         "ppdfile DefaultSavePaperDown:1",
                         "ppdfile DefaultSavePaper:0",
                         "ppdfile DefaultLabelLocate:18",
                         "ppdfile DefaultFeedBefDoc:19",
                         "ppdfile DefaultFeedAftDoc:20",
                         "ppdfile DefaultFeedBefPage:21",
                         "ppdfile DefaultFeedAftPage:22",
                         "ppdfile DefaultCutter:23",
                         "ppdfile DefaultCashDrawer:24",
                         "ppdfile DefaultBuzzer:25",
                         "ppdfile DefaultPageFrontLogo:26",
                         "ppdfile DefaultPageTailLogo:27",
                     }));

  // Filled in by hand from the PPD text above, so the expected result does not lean on the
  // built-in values.
  DocSettings want{};
  want.darkness = 1;
  // The PPD gives the speed in tenths: 20 / 10 = 2.
  want.speed = 2;
  want.horizontal = 3;
  want.vertical = 4;
  want.mediaType = 5;
  want.mode = 6;
  want.rotate = 7;
  want.MirrorImage = 8;
  want.NegativeImage = 9;
  want.feed = 10;
  want.gap_height = 11;
  want.gap_offset = 12;
  // Down is bit 2 and Right is bit 4; Up and Left are 0 in the PPD. DefaultSavePaper is 0 there
  // too, which does not clear the bits collected from the sides.
  want.SavePaper = 2 | 4;
  want.LabelLocate = 18;
  want.FeedBefDoc = 19;
  want.FeedAftDoc = 20;
  want.FeedBefPage = 21;
  want.FeedAftPage = 22;
  want.cutter = 23;
  want.cash_drawer = 24;
  want.buzzer = 25;
  want.page_front_logo = 26;
  want.page_tail_logo = 27;
  want.width_mm = 80;
  want.height_mm = 200;
  // Comes from the largest custom width, 226.77 points * 25.4 / 72 = 79.999, rounded to 80, and
  // not from DefaultPageSize.
  want.max_width = 80;
  EXPECT_TRUE(SettingsEqual(run.doc, want));
}

TEST(PpdDefaults, WithoutDefaultPageSizeKeepsTheBuiltInPaper) {
  const PpdRun run = ReadPpd("*DefaultDarkness: 3\n");
  // Without the keyword neither a "ppdfile DefaultPageSize" line nor a "(wxh)" line appears.
  // max_width is still logged and is 0, because no custom width was given.
  EXPECT_EQ(run.log, (std::vector<std::string>{"PPD=" + run.path, "module_number:0",
                                               "custom_min:0.000000", "custom_min:0.000000",
                                               "custom_max:0.000000", "custom_max:0.000000",
                                               "max_width:0", "ppdfile DefaultDarkness:3"}));
  DocSettings want = ExpectedBuiltinSettings();
  want.darkness = 3;
  EXPECT_TRUE(SettingsEqual(run.doc, want));
}

TEST(PpdDefaults, UnreadableDefaultPageSizeKeepsTheBuiltInPaper) {
  const PpdRun run = ReadPpd("*DefaultPageSize: A4\n");
  // This is the built-in paper being kept. The name A4 stands for the same dimensions, but
  // parse_page_size reads no numbers from it, as the A4 row of the page size tests shows with
  // another earlier size.
  EXPECT_EQ(run.doc.width_mm, 210);
  EXPECT_EQ(run.doc.height_mm, 297);
}

// The width is rounded to millimetres, saturated to 32 bits and then cut to 16. 200000 points are
// 70555.6 mm, rounded to 70556, and 70556 - 65536 = 5020. 1e30 saturates at 2147483647, whose low
// 16 bits are all ones, hence -1.
TEST(PpdDefaults, MaxWidthFromTheWidestCustomWidth) {
  const struct {
    const char* edge;
    std::string lines;
    int16_t max_width;
  } cases[] = {
      {"80 mm roll", "*ParamCustomPageSize Width: 1 points 1 226.77\n", 80},
      {"58 mm roll", "*ParamCustomPageSize Width: 1 points 1 164.41\n", 58},
      {"8 inches", "*ParamCustomPageSize Width: 1 points 1 576\n", 203},
      {"no custom sizes", "", 0},
      {"MaxMediaWidth alone sets no limit", "*MaxMediaWidth: \"576\"\n", 0},
      {"beyond 16 bits keeps the low 16 bits", "*ParamCustomPageSize Width: 1 points 1 200000\n",
       5020},
      {"beyond 32 bits saturates, then the low 16 bits",
       "*ParamCustomPageSize Width: 1 points 1 1e30\n", -1},
  };
  for (const auto& c : cases) {
    const PpdRun run = ReadPpd(c.lines);
    EXPECT_EQ(run.doc.max_width, c.max_width) << c.edge;
    // max_width is the last line here because these PPDs hold no Default keyword that would be
    // logged after it.
    EXPECT_EQ(run.log.back(), "max_width:" + std::to_string(c.max_width)) << c.edge;
  }
}

// The order matters for large values: 400000 - 6 * 65536 = 6784, and 6784 / 10 = 678. Dividing
// first would give 40000, which narrows to -25536. The built-in 4 is already in its final unit and
// is not divided when the keyword is absent.
TEST(PpdDefaults, PrintSpeedIsNarrowedThenDividedByTen) {
  const struct {
    const char* edge;
    std::string lines;
    int16_t speed;
  } cases[] = {
      {"45 gives 4", "*DefaultPrintSpeed: 45\n", 4},
      {"absent keeps the built-in 4", "", 4},
      {"negative truncates toward zero", "*DefaultPrintSpeed: -45\n", -4},
      {"400000 narrows to 6784 first", "*DefaultPrintSpeed: 400000\n", 678},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadPpd(c.lines).doc.speed, c.speed) << c.edge;
}

// The sides are bits: Up 1, Down 2, Right 4, Left 8, so Down with Left gives 10. Any side value
// other than 0 turns on just that side's bit. The whole mask replaces the sides when it is above
// 0; 0 or a negative one leaves them, and 65539 narrows to 3 first.
TEST(PpdDefaults, TrimMaskFromSidesOrWholeMask) {
  const struct {
    const char* edge;
    std::string lines;
    int16_t mask;
  } cases[] = {
      {"right alone", "*DefaultSavePaperRight: 1\n", 4},
      {"top alone", "*DefaultSavePaperUp: 1\n", 1},
      {"bottom and left", "*DefaultSavePaperDown: 1\n*DefaultSavePaperLeft: 1\n", 10},
      {"all four sides",
       "*DefaultSavePaperUp: 1\n*DefaultSavePaperDown: 1\n"
       "*DefaultSavePaperRight: 1\n*DefaultSavePaperLeft: 1\n",
       15},
      {"whole mask overrides the sides", "*DefaultSavePaper: 12\n*DefaultSavePaperUp: 1\n", 12},
      {"whole mask 0 leaves the sides", "*DefaultSavePaper: 0\n*DefaultSavePaperUp: 1\n", 1},
      {"negative whole mask leaves the sides", "*DefaultSavePaper: -3\n*DefaultSavePaperLeft: 1\n",
       8},
      {"side value 2 counts as on, not as the next bit", "*DefaultSavePaperUp: 2\n", 1},
      {"side value -1 sets its own bit only", "*DefaultSavePaperRight: -1\n", 4},
      {"side value 0 is off", "*DefaultSavePaperRight: 0\n", 0},
      {"whole mask is narrowed", "*DefaultSavePaper: 65539\n", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadPpd(c.lines).doc.SavePaper, c.mask) << c.edge;
}

// Text without digits stores 0 instead of keeping the built-in value, unlike an absent keyword.
// Saturation comes before narrowing: 99999999999 becomes 2147483647 and its low 16 bits give -1,
// while 40000 - 65536 = -25536.
TEST(PpdDefaults, NumbersReadLikeAtoiAndNarrowed) {
  const struct {
    const char* edge;
    std::string value;
    int16_t darkness;
  } cases[] = {
      {"plain", "3", 3},
      {"trailing text", "12mm", 12},
      {"no digits", "abc", 0},
      {"70000 keeps its low 16 bits", "70000", 4464},
      {"40000 turns negative", "40000", -25536},
      {"beyond 32 bits saturates", "99999999999", -1},
  };
  for (const auto& c : cases) {
    const PpdRun run = ReadPpd("*DefaultDarkness: " + c.value + "\n");
    EXPECT_EQ(run.doc.darkness, c.darkness) << c.edge;
    // The log keeps the PPD's own text, so "12mm" appears in full although 12 is stored.
    EXPECT_EQ(run.log.back(), "ppdfile DefaultDarkness:" + c.value) << c.edge;
  }
}

TEST(PpdDefaults, FirstOfRepeatedKeywordsCounts) {
  // The later 5 is ignored, so appending a second line to a PPD does not override the first.
  EXPECT_EQ(ReadPpd("*DefaultDarkness: 3\n*DefaultDarkness: 5\n").doc.darkness, 3);
}

}  // namespace
}  // namespace kestrel
