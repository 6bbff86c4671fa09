// Fit to the paper: the sizes of the table of cases, the source picks, the
// picks of pages whose index products pass 32 bits, the failure paths and
// papers of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/picture_fixture.h"
#include "support/test_job.h"

namespace kestrel {
namespace {

using test::Picture;
using test::Span;
using test::TestJob;

// Runs the fit on a copy of `in` in a page buffer, as the page pipeline holds
// it; returns the picture the page's sizes describe.
Picture Fit(const Picture& in, int16_t width_mm, int16_t height_mm, const JobContext& job = {}) {
  Picture out = in;
  test::OnPage(out, [&](GrayPage& page) { FitToPage(page, width_mm, height_mm, job); });
  return out;
}

struct SizeCase {
  const char* name;
  int32_t line_bytes, rows;
  int16_t width_mm, height_mm;
  std::optional<uint64_t> scaled_pixels;  // NW x NH, when it scales
  int32_t pad, scaled_width;              // where the black picture lies
  int32_t want_line_bytes, want_rows;
};

class FitSizes : public ::testing::TestWithParam<SizeCase> {};

// A black picture shows where the scaled picture lies on the result.
TEST_P(FitSizes, ScalesAndCentresToTheExpectedSize) {
  const SizeCase& t = GetParam();
  TestJob allocations;
  const Picture out =
      Fit(Picture::Filled(t.line_bytes, t.rows, 0), t.width_mm, t.height_mm, allocations);
  EXPECT_EQ(out.line_bytes, t.want_line_bytes);
  EXPECT_EQ(out.rows, t.want_rows);
  const auto resized = allocations.Requests(BufferKind::ResizeCopy);
  if (t.scaled_pixels) {
    EXPECT_EQ(resized, std::vector<uint64_t>{*t.scaled_pixels});
  } else {
    EXPECT_TRUE(resized.empty()) << "a picture that fits is not scaled";
  }
  if (out.rows == 0) return;
  const auto black =
      t.scaled_width == 0 ? std::set<int32_t>{} : Span(t.pad, t.pad + t.scaled_width - 1);
  EXPECT_EQ(out.UniformColumns(0), black);
  EXPECT_EQ(out.UniformColumns(255).size(), size_t(out.width()) - black.size())
      << "every column beside the picture is white";
}

INSTANTIATE_TEST_SUITE_P(
    FitToPage, FitSizes,
    ::testing::Values(
        SizeCase{"FitsNoScaling", 72, 1200, 72, 297, std::nullopt, 0, 576, 72, 1200},
        SizeCase{"NarrowerNotCentred", 60, 400, 80, 100, std::nullopt, 0, 480, 60, 400},
        SizeCase{"WidthDecides", 200, 2000, 80, 200, 640 * 800, 0, 640, 80, 800},
        SizeCase{"OneByteTooWide", 81, 800, 80, 100, 640 * 790, 0, 640, 80, 790},
        SizeCase{"WidthDecidesOnLongPaper", 100, 800, 80, 297, 640 * 640, 0, 640, 80, 640},
        SizeCase{"EqualQuotientsHeightDecides", 160, 3200, 80, 200, 640 * 1600, 0, 640, 80, 1600},
        SizeCase{"HeightDecidesCentred", 72, 4000, 72, 100, 112 * 800, 232, 112, 72, 800},
        SizeCase{"HeightDecidesWidenedToPaper", 60, 2000, 80, 100, 192 * 800, 224, 192, 80, 800},
        SizeCase{"ExactlyAsWideAndAsLong", 72, 2376, 72, 297, std::nullopt, 0, 576, 72, 2376},
        // 400 x 8 on 5 mm: 40 x 0, a page of no rows.
        SizeCase{"ScalesToNoRows", 50, 8, 5, 297, 0, 0, 40, 5, 0},
        // 8 x 10000 on 1 mm paper: no pixel of width is left, the page is
        // the white paper width.
        SizeCase{"ScalesToNoWidth", 1, 10000, 80, 1, 0, 0, 0, 80, 8}),
    test::CaseName());

// Value of a picture pixel that tells its source row or column.
uint8_t Tag(int64_t line) { return uint8_t(line % 251); }

struct Pick {
  int32_t target, source;
};

TEST(FitToPage, PicksTruncatedSourceRowsAndColumns) {
  const Picture by_row = Picture::Made(200, 2000, [](int32_t r, int32_t) { return Tag(r); });
  const Picture by_column = Picture::Made(200, 2000, [](int32_t, int32_t c) { return Tag(c); });
  const Picture rows_out = Fit(by_row, 80, 200);
  const Picture columns_out = Fit(by_column, 80, 200);
  ASSERT_EQ(rows_out.rows, 800);
  ASSERT_EQ(columns_out.line_bytes, 80);
  // Source row (i x 2000) / 800, source column (j x 1600) / 640.
  for (const Pick pick : {Pick{0, 0}, Pick{1, 2}, Pick{2, 5}, Pick{3, 7}, Pick{799, 1997}})
    EXPECT_EQ(rows_out.at(pick.target, 17), Tag(pick.source)) << "target row " << pick.target;
  for (const Pick pick : {Pick{0, 0}, Pick{1, 2}, Pick{2, 5}, Pick{3, 7}, Pick{639, 1597}})
    EXPECT_EQ(columns_out.at(17, pick.target), Tag(pick.source)) << "target column " << pick.target;
}

// Row picks i x H pass 2^31 for a 16 x 300000 page on 16 x 32766 mm paper.
TEST(FitToPage, PicksRowsOfAVeryLongPageIn64Bits) {
  const Picture long_page = Picture::Made(2, 300000, [](int32_t r, int32_t) { return Tag(r); });
  const Picture out = Fit(long_page, 16, 32766);
  ASSERT_EQ(out.line_bytes, 16);
  ASSERT_EQ(out.rows, 262128);
  // 8 pixels wide (262128 x 16 / 300000 = 13, cut to 8), centred with pad 60.
  EXPECT_EQ(out.UniformColumns(255).size(), 120u);
  for (const Pick pick : {Pick{0, 0}, Pick{1, 1}, Pick{131064, 150000}, Pick{262127, 299998}})
    EXPECT_EQ(out.at(pick.target, 60), Tag(pick.source)) << "target row " << pick.target;
}

// Column picks j x W pass 2^31 for a 300000 x 8 page on 32766 x 297 mm paper.
TEST(FitToPage, PicksColumnsOfAVeryWidePageIn64Bits) {
  const Picture wide_page = Picture::Made(37500, 8, [](int32_t, int32_t c) { return Tag(c); });
  const Picture out = Fit(wide_page, 32766, 297);
  ASSERT_EQ(out.line_bytes, 32766);
  ASSERT_EQ(out.rows, 6);
  for (const Pick pick : {Pick{0, 0}, Pick{1, 1}, Pick{131064, 150000}, Pick{262127, 299998}})
    EXPECT_EQ(out.at(5, pick.target), Tag(pick.source)) << "target column " << pick.target;
}

TEST(FitToPage, StaysUnscaledWhenTheScalingBufferIsRefused) {
  TestJob refuse;
  refuse.Refuse(BufferKind::ResizeCopy);
  const Picture in = Picture::Made(200, 2000, [](int32_t r, int32_t c) { return Tag(r + c); });
  const Picture out = Fit(in, 80, 200, refuse);
  EXPECT_EQ(refuse.Requests(BufferKind::ResizeCopy).size(), 1u);
  EXPECT_EQ(out.line_bytes, 200);
  EXPECT_EQ(out.rows, 2000);
  EXPECT_EQ(out.pixels, in.pixels);
}

TEST(FitToPage, StaysScaledAndUncentredWhenTheCentringBufferIsRefused) {
  TestJob refuse;
  refuse.Refuse(BufferKind::CentreCopy);
  const Picture by_row = Picture::Made(72, 4000, [](int32_t r, int32_t) { return Tag(r); });
  const Picture out = Fit(by_row, 72, 100, refuse);
  EXPECT_EQ(refuse.Requests(BufferKind::CentreCopy), std::vector<uint64_t>{576 * 800});
  ASSERT_EQ(out.line_bytes, 14);  // 112 pixels
  ASSERT_EQ(out.rows, 800);
  for (int32_t r = 0; r < 800; ++r)
    ASSERT_EQ(out.UniformRows(Tag(r * 5)).count(r), 1u) << "row " << r << " from row " << r * 5;
}

// The scaled picture has no width: without its centring nothing is left to
// print, and the page must not go on with rows of 0 bytes.
TEST(FitToPage, LeavesNoRowsWhenAPictureOfNoWidthCannotBeCentred) {
  TestJob refuse;
  refuse.Refuse(BufferKind::CentreCopy);
  const Picture out = Fit(Picture::Filled(1, 10000, 0), 80, 1, refuse);
  EXPECT_EQ(out.line_bytes, 0);
  EXPECT_EQ(out.rows, 0);
}

struct PaperCase {
  const char* name;
  int16_t width_mm, height_mm;
};

class FitOnOddPaper : public ::testing::TestWithParam<PaperCase> {};

// Papers the settings never should hand on; the fit leaves the page alone.
TEST_P(FitOnOddPaper, LeavesThePageAsItIs) {
  TestJob allocations;
  const Picture in = Picture::Made(200, 2000, [](int32_t r, int32_t c) { return Tag(r + c); });
  const Picture out = Fit(in, GetParam().width_mm, GetParam().height_mm, allocations);
  EXPECT_TRUE(allocations.Requests(BufferKind::ResizeCopy).empty());
  EXPECT_EQ(out.line_bytes, 200);
  EXPECT_EQ(out.rows, 2000);
  EXPECT_EQ(out.pixels, in.pixels);
}

INSTANTIATE_TEST_SUITE_P(FitToPage, FitOnOddPaper,
                         ::testing::Values(PaperCase{"NoWidthNoHeight", 0, 0},
                                           PaperCase{"NoWidth", 0, 297},
                                           PaperCase{"NoHeight", 72, 0},
                                           PaperCase{"NegativeWidth", -1, 297},
                                           PaperCase{"NegativeHeight", 72, -8},
                                           PaperCase{"MostNegative", -32768, -32768},
                                           PaperCase{"Largest", 32767, 32767}),
                         test::CaseName());

TEST(Resize, RefusesToEnlargeOrTakeNegativeSizes) {
  TestJob allocations;
  GrayPage page = test::ToGrayPage(Picture::Filled(1, 8, 7));
  const uint8_t* buffer = page.data();
  EXPECT_FALSE(Resize(page, {2, 8}, allocations));
  EXPECT_FALSE(Resize(page, {1, 9}, allocations));
  EXPECT_FALSE(Resize(page, {-1, 4}, allocations));
  EXPECT_FALSE(Resize(page, {1, -1}, allocations));
  EXPECT_TRUE(allocations.Requests(BufferKind::ResizeCopy).empty());
  EXPECT_EQ(page.data(), buffer);
  EXPECT_EQ(test::FromGrayPage(page).pixels, Picture::Filled(1, 8, 7).pixels);
}

// The scaled picture is a buffer of its own size, so that the page's sizes
// describe the whole of its buffer again.
TEST(Resize, ReplacesThePictureByOneOfTheNewSize) {
  TestJob allocations;
  const Picture in = Picture::Made(4, 16, [](int32_t r, int32_t c) { return Tag(r * 32 + c); });
  GrayPage page = test::ToGrayPage(in);
  ASSERT_TRUE(Resize(page, {2, 5}, allocations));
  EXPECT_EQ(allocations.Requests(BufferKind::ResizeCopy), std::vector<uint64_t>{16 * 5});
  EXPECT_EQ(page.size().line_bytes, 2);
  EXPECT_EQ(page.size().rows, 5);
  EXPECT_FALSE(page.SetSize(2, 6)) << "the new buffer holds 16 x 5 pixels, no more";
  const Picture out = test::FromGrayPage(page);
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t c = 0; c < 16; ++c) EXPECT_EQ(out.at(r, c), in.at(r * 16 / 5, c * 2));
}

}  // namespace
}  // namespace kestrel
