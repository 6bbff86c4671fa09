// Raster page headers that claim what no real page is, through the filter
// program: sizes whose 32-bit products wrap, pages beyond the page bound,
// cupsBytesPerLine that disagrees with cupsWidth, copy counts without limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/page_memory.h"
#include "filter/expected_stream.h"
#include "hostile/hostile_util.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::BytesEqual;

// Half a page at the bound: a child that stayed below this never had a page
// beyond the bound in memory.
constexpr long kSmallRssKb = static_cast<long>(kMaxPagePixels / 2 / 1024);

// The largest resident size of any child this test process has waited for.
long PeakChildRssKb() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

cups_page_header2_t Header(uint32_t width, uint32_t bytes_per_line, uint32_t height,
                           uint32_t copies = 1) {
  test::RasterPage shape;
  shape.bytes_per_line = bytes_per_line;
  shape.height = height;
  shape.copies = copies;
  cups_page_header2_t h = test::GreyHeader(shape);
  h.cupsWidth = width;
  return h;
}

struct BeyondBound {
  const char* name;
  uint32_t bytes_per_line;
  uint32_t height;
};

class PageBeyondBound : public ::testing::TestWithParam<BeyondBound> {};

// The page is reported, refused as a failed allocation, and the job ends
// with the epilogue; a small page after it is not read. The file is a few KB,
// and so is the memory the filter takes.
TEST_P(PageBeyondBound, IsRefusedWithoutTakingItsMemory) {
  const BeyondBound c = GetParam();
  const test::RasterPage after = test::Pattern(16, 8);
  const Bytes raster = test::RasterBytesFromHeaders(
      {Header(c.bytes_per_line, c.bytes_per_line, c.height), test::GreyHeader(after)},
      {Bytes(2048, 0x00), after.pixels});
  ASSERT_LT(raster.size(), 8192u);

  const test::FilterRun run = test::RunFilterOnRaster(raster);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 1\nERROR: Unable to allocate memory\n");
  EXPECT_TRUE(BytesEqual(run.out, test::BuiltinJob({})));
  EXPECT_TRUE(test::HasLine(run.log, "header.cupsHeight " + std::to_string(int32_t(c.height))));
  EXPECT_TRUE(test::HasLine(run.log, "Exit main"));
  EXPECT_LT(PeakChildRssKb(), kSmallRssKb) << "the filter took the memory of the claimed page";
}

INSTANTIATE_TEST_SUITE_P(
    Headers, PageBeyondBound,
    ::testing::Values(BeyondBound{"Width576Height3728265WrapsNegativeIn32Bits", 576, 3728265},
                      BeyondBound{"Width65536Height65536WrapsToZeroIn32Bits", 65536, 65536},
                      BeyondBound{"HeightFFFFFFF9RoundsToZeroRowsIn32Bits", 8, 0xFFFFFFF9u},
                      BeyondBound{"HeightFFFFFFFF", 8, 0xFFFFFFFFu},
                      BeyondBound{"BytesPerLine7FFFFFFF", 0x7FFFFFFFu, 1},
                      BeyondBound{"JustPastTwoTo28Pixels", 8192, 32769}),
    test::CaseName<BeyondBound>);

// Only cupsBytesPerLine decides the row length; cupsWidth, whatever it says,
// changes nothing in the printer stream.
TEST(HostileHeader, BytesPerLineDecidesWhateverCupsWidthSays) {
  const test::RasterPage page = test::Pattern(24, 30);
  const Bytes want = test::BuiltinJob({page});
  for (uint32_t width : {0u, 1u, 8u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("cupsWidth " + std::to_string(width));
    const Bytes raster = test::RasterBytesFromHeaders(
        {Header(width, page.bytes_per_line, page.height)}, {page.pixels});
    const test::FilterRun run = test::RunFilterOnRaster(raster);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "PAGE: 1 1\n");
    EXPECT_TRUE(BytesEqual(run.out, want));
  }
}

struct Copies {
  const char* name;
  uint32_t asked;
  uint32_t printed;
  bool logged;
};

class CopyLimit : public ::testing::TestWithParam<Copies> {};

// A page prints at most 9999 copies (CUPS's default MaxCopies); beyond that
// the log says so and "PAGE:" shows the copies printed.
TEST_P(CopyLimit, PrintsAtMost9999Copies) {
  const Copies c = GetParam();
  test::RasterPage page = test::Pattern(8, 8);
  page.copies = c.asked;
  const test::FilterRun run = test::RunFilterOnRaster(test::RasterBytes({page}));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 " + std::to_string(c.printed) + "\n");
  page.copies = c.printed;
  EXPECT_TRUE(BytesEqual(run.out, test::BuiltinJob({page})));
  const std::string limited = "NumCopies " + std::to_string(c.asked) + " limited to 9999";
  EXPECT_EQ(test::HasLine(run.log, limited), c.logged);
}

INSTANTIATE_TEST_SUITE_P(Headers, CopyLimit,
                         ::testing::Values(Copies{"Exactly9999", 9999, 9999, false},
                                           Copies{"TenThousand", 10000, 9999, true},
                                           Copies{"Int32Max", 2147483647u, 9999, true},
                                           Copies{"MinusOneAsUnsigned", 0xFFFFFFFFu, 9999, true}),
                         test::CaseName<Copies>);

}  // namespace
}  // namespace kestrel
