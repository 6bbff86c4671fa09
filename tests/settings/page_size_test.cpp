// Page size values: both forms, both variants, their log lines, and the values
// that can never be printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings_fixture.h"

namespace kestrel {
namespace {

using test::CaptureLog;

// Feeds page size texts to parse_page_size and checks the millimetres left in DocSettings together
// with the lines logged on the way. Each row goes through CheckCases, which puts a known size and
// max_width in place first, so a row can tell a new size from a kept one. The source decides much
// of the result: a job's Custom size is shrunk to max_width and raised to at least 11 mm, while
// the same form from a PPD gets neither. Without a unit, a job's numbers are points and a PPD's
// are metres.
constexpr auto kJob = PageSizeSource::JobOption;
constexpr auto kPpd = PageSizeSource::Ppd;

// The size in place before the call; a value that cannot be printed keeps it.
constexpr int16_t kEarlierWidth = 123;
// Together with the width of 123 this matches no size the tables expect from a successful read, so
// finding it afterwards means the call left the paper alone.
constexpr int16_t kEarlierHeight = 45;

// One call and its outcome: value, source and max_width go in, width_mm and height_mm are the size
// expected afterwards. Rows that repeat the earlier size expect the text to be refused.
struct SizeCase {
  const char* edge;
  std::string value;
  PageSizeSource source;
  int16_t max_width;
  int16_t width_mm;
  int16_t height_mm;
  // The whole log of the call; empty: only the closing "(wxh)" line is checked.
  std::vector<std::string> log = {};
};

// Each row gets a fresh DocSettings, so no size carries over to the next. The message joins the
// edge name and the text, since a failure inside this loop would not otherwise show which row it
// came from.
void CheckCases(const std::vector<SizeCase>& cases) {
  for (const SizeCase& c : cases) {
    DocSettings doc{};
    doc.max_width = c.max_width;
    doc.width_mm = kEarlierWidth;
    doc.height_mm = kEarlierHeight;
    const auto log = CaptureLog(
        [&](const JobContext& job) { parse_page_size(doc, c.value.c_str(), c.source, job); });
    const std::string what = std::string(c.edge) + " (" + c.value + ")";
    EXPECT_EQ(doc.width_mm, c.width_mm) << what;
    EXPECT_EQ(doc.height_mm, c.height_mm) << what;
    if (!c.log.empty()) {
      EXPECT_EQ(log, c.log) << what;
    } else {
      // Guards the back() below, which is undefined on an empty vector. ASSERT returns from
      // CheckCases, so the remaining rows of that table do not run after this failure.
      ASSERT_FALSE(log.empty()) << what;
      // The closing line reports the size in force after the call, so a refused value logs the
      // earlier 123 by 45 here.
      EXPECT_EQ(log.back(),
                "(wxh)|" + std::to_string(c.width_mm) + "|" + std::to_string(c.height_mm) + "|")
          << what;
    }
    EXPECT_EQ(doc.max_width, c.max_width) << what << ": max_width is only read";
  }
}

// The sizes the values give, with the log lines of every unit branch. w576
// reads no height: it keeps the earlier size rather than give a paper 0 mm high.
TEST(PageSize, ValuesAndTheSizesTheyGive) {
  // Scaling keeps the proportions: 100 by 150 under a max_width of 80 takes 80 / 100 = 0.8 and
  // gives 80 by 120. Only the integer part is compared with the limit, so 80.7 passes unscaled and
  // then rounds to 81. Named sizes are points: w226h566 is 226 * 25.4 / 72 = 79.7 by 199.7 mm,
  // rounded to 80 by 200.
  CheckCases({
      {"millimetres, numbers logged as read",
       "Custom.80x200mm",
       kJob,
       80,
       80,
       200,
       {"(src:wxh)|80.000000|200.000000|", "(mm:wxh)|80.000000|200.000000|", "(wxh)|80|200|"}},
      {"centimetres",
       "Custom.8x20cm",
       kJob,
       80,
       80,
       200,
       {"(src:wxh)|8.000000|20.000000|", "(cm:wxh)|80.000000|200.000000|", "(wxh)|80|200|"}},
      {"inches round to the nearest mm",
       "Custom.3.15x7.87in",
       kJob,
       80,
       80,
       200,
       {"(src:wxh)|3.150000|7.870000|", "(in:wxh)|80.010002|199.897995|", "(wxh)|80|200|"}},
      {"points",
       "Custom.226.77x566.93pt",
       kJob,
       80,
       80,
       200,
       {"(src:wxh)|226.770004|566.929993|", "(pt:wxh)|79.999420|200.000305|", "(wxh)|80|200|"}},
      {"no unit in a job option: points",
       "Custom.226.77x566.93",
       kJob,
       80,
       80,
       200,
       {"(src:wxh)|226.770004|566.929993|", "(pt:wxh)|79.999420|200.000305|", "(wxh)|80|200|"}},
      {"feet",
       "Custom.0.25x0.5ft",
       kJob,
       80,
       76,
       152,
       {"(src:wxh)|0.250000|0.500000|", "(ft:wxh)|76.199997|152.399994|", "(wxh)|76|152|"}},
      {"wider than max_width: scale 0.8", "Custom.100x150mm", kJob, 80, 80, 120},
      {"integer part 80 is not beyond 80: no scaling",
       "Custom.80.7x200mm",
       kJob,
       80,
       81,
       200,
       {"(src:wxh)|80.699997|200.000000|", "(mm:wxh)|80.699997|200.000000|", "(wxh)|81|200|"}},
      {"scaled to a 72 mm max_width", "Custom.120x300mm", kJob, 72, 72, 180},
      {"height raised to 11", "Custom.58x5mm", kJob, 80, 58, 11},
      {"no PPD read: scaled to 0, raised to 11",
       "Custom.80x200mm",
       kJob,
       0,
       11,
       11,
       {"(src:wxh)|80.000000|200.000000|", "(mm:wxh)|80.000000|200.000000|", "(wxh)|11|11|"}},
      {"PPD millimetres apply no limit",
       "Custom.100x150mm",
       kPpd,
       80,
       100,
       150,
       {"(src:wxh)|100.000000|150.000000|", "(mm:wxh)|100.000000|150.000000|", "(wxh)|100|150|"}},
      {"no unit in the PPD: metres",
       "Custom.0.08x0.2m",
       kPpd,
       80,
       80,
       200,
       {"(src:wxh)|0.080000|0.200000|", "(m:wxh)|80.000000|200.000000|", "(wxh)|80|200|"}},
      {"named 80 by 200", "w226h566", kJob, 80, 80, 200, {"(wxh)|80|200|"}},
      {"named 80 by 200 in the PPD", "w226h566", kPpd, 80, 80, 200, {"(wxh)|80|200|"}},
      {"58 mm roll, long page", "w164h4000", kPpd, 0, 58, 1411},
      {"4 by 6 inch label", "w288h432", kJob, 0, 102, 152},
      {"height cannot be read", "w576", kJob, 80, kEarlierWidth, kEarlierHeight, {"(wxh)|123|45|"}},
  });
}

TEST(PageSize, JobCustomSizeEdges) {
  // Heights are narrowed before the minimum applies: 70000 - 65536 leaves 4464, but 100000 becomes
  // -31072 as a signed 16-bit number and is raised to 11. A part that cannot be read counts as 0
  // and also ends at 11.
  CheckCases({
      {"height beyond 16 bits keeps its low 16 bits", "Custom.80x70000mm", kJob, 80, 80, 4464},
      {"low 16 bits negative: raised to 11", "Custom.80x100000mm", kJob, 80, 80, 11},
      {"capital X reads no height", "Custom.80X200mm", kJob, 80, 80, 11},
      {"Custom not at the start reads nothing", "MyCustom.80x200mm", kJob, 80, 11, 11},
      {"prefix alone", "Custom.", kJob, 80, 11, 11},
      {"a hexadecimal number is read as %f reads it", "Custom.0x10x20mm", kJob, 80, 16, 20},
  });
}

TEST(PageSize, JobCustomSizeFromHostileNumbersIsDefined) {
  // An infinite width makes the scale 80 / inf = 0, so both sides end at the minimum of 11. A NaN
  // width is not scaled, which leaves the height at 100. With 1e30 on both sides the scale brings
  // each back to 80.
  CheckCases({
      {"1e30 wide: scaled to max_width, height to nothing", "Custom.1e30x100mm", kJob, 80, 80, 11},
      {"1e30 high", "Custom.80x1e30mm", kJob, 80, 80, 11},
      {"infinite width: scale 0", "Custom.infx100mm", kJob, 80, 11, 11},
      {"NaN width", "Custom.nanx100mm", kJob, 80, 11, 100},
      {"NaN height", "Custom.80xnanmm", kJob, 80, 80, 11},
      {"minus zero", "Custom.-0x-0mm", kJob, 80, 11, 11},
      {"negative", "Custom.-80x-200mm", kJob, 80, 11, 11},
      {"400 digits read as infinity", "Custom." + std::string(400, '9') + "x100mm", kJob, 80, 11,
       11},
      {"zero width under a negative max_width is not divided by", "Custom.0.0x100mm", kJob, -1, 11,
       100},
      {"1e30 in points times the factor", "Custom.1e30x1e30", kJob, 80, 80, 80},
  });
}

TEST(PageSize, NamedSizeEdges) {
  // The upper row sits right at the int16_t limit: 92883 * 25.4 / 72 is 32767.06 and rounds to
  // 32767. At the lower end, 2 points are 0.71 mm and round to 1.
  CheckCases({
      {"named sizes ignore max_width", "w576h576", kJob, 80, 203, 203},
      {"1 mm is the smallest printable", "w2h2", kPpd, 80, 1, 1},
      {"widest that fits 16 bits", "w92883h100", kJob, 80, 32767, 35},
  });
}

// A size below 1 mm would reach the fit to page and one beyond 16 bits would
// wrap into a made-up size: outside the job custom form they keep the earlier size.
TEST(PageSize, UnprintableSizesKeepTheEarlierSize) {
  // The range is checked on the rounded value: 92885 points are 32767.8 mm and round to 32768, one
  // too many, and 0.4 mm rounds to 0. The 0.5 mm row is the counterpart that rounds up to 1 and is
  // accepted. Numbers without a unit are metres in a PPD, so 226.77 becomes 226770 mm.
  CheckCases({
      {"plain size name", "A4", kJob, 80, kEarlierWidth, kEarlierHeight},
      {"plain size name in the PPD", "Letter", kPpd, 80, kEarlierWidth, kEarlierHeight},
      {"empty", "", kJob, 80, kEarlierWidth, kEarlierHeight},
      {"rounds to 0 mm", "w1h1", kPpd, 80, kEarlierWidth, kEarlierHeight},
      {"negative width", "w-100h200", kJob, 80, kEarlierWidth, kEarlierHeight},
      {"minus zero", "w-0h-0", kJob, 80, kEarlierWidth, kEarlierHeight},
      {"one past 16 bits", "w92885h100", kJob, 80, kEarlierWidth, kEarlierHeight},
      {"digits beyond 32 bits", "w99999999999h100", kPpd, 80, kEarlierWidth, kEarlierHeight},
      {"PPD metres beyond 16 bits",
       "Custom.226.77x566.93",
       kPpd,
       80,
       kEarlierWidth,
       kEarlierHeight,
       {"(src:wxh)|226.770004|566.929993|", "(m:wxh)|226770.000000|566930.000000|",
        "(wxh)|123|45|"}},
      {"PPD width rounds to 0 mm", "Custom.0.4x10mm", kPpd, 80, kEarlierWidth, kEarlierHeight},
      {"PPD width rounds to 1 mm", "Custom.0.5x10mm", kPpd, 80, 1, 10},
      {"PPD negative width", "Custom.-5x10mm", kPpd, 80, kEarlierWidth, kEarlierHeight},
      {"PPD 1e30", "Custom.1e30x1e30mm", kPpd, 80, kEarlierWidth, kEarlierHeight},
      {"PPD infinity", "Custom.infx10mm", kPpd, 80, kEarlierWidth, kEarlierHeight},
      {"PPD NaN", "Custom.nanx10mm", kPpd, 80, kEarlierWidth, kEarlierHeight},
      {"PPD custom without numbers", "Custom", kPpd, 80, kEarlierWidth, kEarlierHeight},
  });
}

}  // namespace
}  // namespace kestrel
