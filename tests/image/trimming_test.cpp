// Blank-margin trimming: the edge finders, the kept picture, the "Down" log
// lines and the pages that must stay as they are; the top and bottom trimmed
// block by block as SavePaper trims them whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/setting_types.h"
#include "image/image.h"
#include "image/picture_fixture.h"
#include "support/test_job.h"

namespace kestrel {
namespace {

using test::Picture;
using test::Span;
using test::TestJob;

// The margin kept beyond the outermost content, counted in pixels across and rows down; content at
// row 30 therefore puts the top edge at 6 and the bottom edge at 54.
constexpr int32_t kMargin = 24;

void Trim(Picture& p, int32_t mask, const JobContext& job = {}) {
  test::OnPage(p, [&](GrayPage& page) { SavePaper(page, 255, TrimSides(mask), kMargin, job); });
}

// A white picture with dark pixels at the given (row, column) places.
Picture WithDots(int32_t line_bytes, int32_t rows, std::vector<std::pair<int32_t, int32_t>> dots,
                 uint8_t dot = 0) {
  Picture p = Picture::Filled(line_bytes, rows, 255);
  for (auto [r, c] : dots) p.at(r, c) = dot;
  return p;
}

// The kept rectangle of `old` from (top, left), kept_rows x kept_columns,
// on a white picture line_bytes x rows.
Picture Kept(const Picture& old, int32_t top, int32_t left, int32_t kept_rows, int32_t kept_columns,
             int32_t line_bytes, int32_t rows) {
  // Rounding the size up to whole multiples of 8 can leave cells beyond the kept rectangle. They
  // are expected to be white, and `old` is not read for them.
  return Picture::Made(line_bytes, rows, [&](int32_t r, int32_t c) {
    return r < kept_rows && c < kept_columns ? old.at(top + r, left + c) : uint8_t{255};
  });
}

TEST(SavePaper, TrimsTheSingleDotExampleOnAllFourSides) {
  Picture p = WithDots(8, 64, {{30, 30}});
  // `gray` points into the untrimmed picture, so the four finders are called before Trim changes
  // it. Their width argument is in pixels: 8 bytes of dots make 64.
  const uint8_t* gray = p.pixels.data();
  EXPECT_EQ(GetSavePaperLeftDots(gray, 64, 64, 255, kMargin), 6);
  EXPECT_EQ(GetSavePaperRightDots(gray, 64, 64, 255, kMargin), 54);
  EXPECT_EQ(GetSavePaperUpDots(gray, 64, 64, 255, kMargin), 6);
  EXPECT_EQ(GetSavePaperDownDots(gray, 64, 64, 255, kMargin), 54);

  Trim(p, 15);
  // Edges 6 and 54 are both kept, which gives 49 columns and 49 rows. Each is rounded up to 56, or
  // 7 bytes across, and the dot moves from 30 to 30 - 6 = 24.
  EXPECT_EQ(p.line_bytes, 7);
  EXPECT_EQ(p.rows, 56);
  EXPECT_EQ(p.Content(), WithDots(7, 56, {{24, 24}}).pixels);
}

struct BottomCase {
  const char* name;
  int32_t lowest_content_row;
  int32_t bottom;  // the "Down out" value
  int32_t rows;    // after trimming
};

class TrimBottom : public ::testing::TestWithParam<BottomCase> {};

// A 64 x 200 page with content in every row down to the lowest content row.
TEST_P(TrimBottom, KeepsTheMarginBelowTheLowestContentRow) {
  const BottomCase& t = GetParam();
  std::vector<std::pair<int32_t, int32_t>> line;
  for (int32_t r = 0; r <= t.lowest_content_row; ++r) line.emplace_back(r, 5);
  const Picture before = WithDots(8, 200, line);
  Picture p = before;
  TestJob log;
  Trim(p, 2, log);
  EXPECT_EQ(log.log(),
            (std::vector<std::string>{"Down in: 199", "Down out: " + std::to_string(t.bottom)}));
  EXPECT_EQ(p.line_bytes, 8);
  ASSERT_EQ(p.rows, t.rows);
  // `bottom` is the last kept row, counted from 0, hence the + 1 for the number of rows.
  EXPECT_EQ(p.Content(), Kept(before, 0, 0, t.bottom + 1, 64, 8, t.rows).pixels);
}

// The bottom is the content row plus 24, held to the last row, 199. Row 100 gives 124, so 125 rows
// rounded up to 128; row 175 reaches 199 exactly, and row 199 would pass it.
INSTANTIATE_TEST_SUITE_P(Mask2, TrimBottom,
                         ::testing::Values(BottomCase{"Row100Keeps125Of128", 100, 124, 128},
                                           BottomCase{"Row96Keeps121Of128", 96, 120, 128},
                                           BottomCase{"Row174Keeps199RoundedTo200", 174, 198, 200},
                                           BottomCase{"Row175WithinTheMarginOfTheEnd", 175, 199,
                                                      200},
                                           BottomCase{"ContentInTheLastRow", 199, 199, 200}),
                         test::CaseName());

TEST(SavePaper, KeepsTheMarginRightOfContentInColumn0) {
  // Content is whatever differs from the background, so 254, one step from white, must give the
  // same edge as black.
  for (const uint8_t content : {uint8_t{0}, uint8_t{254}}) {
    SCOPED_TRACE("content value " + std::to_string(content));
    const Picture before = WithDots(8, 64, {{0, 0}, {40, 0}}, content);
    Picture p = before;
    EXPECT_EQ(GetSavePaperRightDots(p.pixels.data(), 64, 64, 255, kMargin), 24);
    Trim(p, 4);
    EXPECT_EQ(p.line_bytes, 4);
    EXPECT_EQ(p.rows, 64);
    EXPECT_EQ(p.Content(), Kept(before, 0, 0, 64, 25, 4, 64).pixels);
    EXPECT_EQ(p.UniformColumns(255), Span(1, 31)) << "columns 25 to 31 are background";
  }
}

TEST(SavePaper, LeavesABlankPageAloneUnderEveryMask) {
  // Masks 1 to 15 cover every combination of sides, and 16 has no side bit. With the bottom bit
  // set the finder still logs, and answers the last row because it finds no content.
  for (int32_t mask = 1; mask <= 16; ++mask) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    const Picture before = Picture::Filled(8, 64, 255);
    Picture p = before;
    TestJob allocations;
    Trim(p, mask, allocations);
    const auto want_log = (mask & 2) ? std::vector<std::string>{"Down in: 63", "Down out: 63"}
                                     : std::vector<std::string>{};
    EXPECT_EQ(allocations.log(), want_log);
    EXPECT_TRUE(allocations.Requests(BufferKind::TrimCopy).empty());
    EXPECT_EQ(p.line_bytes, 8);
    EXPECT_EQ(p.rows, 64);
    EXPECT_EQ(p.pixels, before.pixels);
  }
}

// Only the top and bottom cut: the rows kept move up in the picture's own
// buffer, the same picture a trimmed copy would be, and no copy is asked for
// (so that a page read whole does not need twice its memory).
TEST(SavePaper, TopAndBottomTrimmedInThePicturesOwnBuffer) {
  const Picture before = WithDots(8, 200, {{60, 10}, {100, 50}});
  Picture p = before;
  TestJob allocations;
  allocations.Refuse(BufferKind::TrimCopy);
  Trim(p, 3, allocations);
  EXPECT_TRUE(allocations.Requests(BufferKind::TrimCopy).empty());
  EXPECT_EQ(allocations.log(), (std::vector<std::string>{"Down in: 199", "Down out: 124"}));
  EXPECT_EQ(p.line_bytes, 8);
  EXPECT_EQ(p.rows, 96) << "rows 36 to 124, and background to a whole byte down";
  EXPECT_EQ(p.pixels, Kept(before, 36, 0, 89, 64, 8, 96).pixels);
}

// `refuse_copy` also sets the expected number of copy requests: one when the copy is refused, none
// when the page must be left alone before a copy is asked for.
struct UnchangedCase {
  const char* name;
  Picture page;
  int32_t mask;
  bool refuse_copy;
};

class TrimLeavesPage : public ::testing::TestWithParam<UnchangedCase> {};

TEST_P(TrimLeavesPage, Unchanged) {
  const UnchangedCase& t = GetParam();
  TestJob allocations;
  if (t.refuse_copy) allocations.Refuse(BufferKind::TrimCopy);
  Picture p = t.page;
  Trim(p, t.mask, allocations);
  EXPECT_EQ(allocations.Requests(BufferKind::TrimCopy).size(), t.refuse_copy ? 1u : 0u);
  EXPECT_EQ(p.line_bytes, t.page.line_bytes);
  EXPECT_EQ(p.rows, t.page.rows);
  EXPECT_EQ(p.pixels, t.page.pixels);
}

// The refused case uses the picture and mask that trim to 56 x 56 above, so only the refusal can
// keep it whole. The dot in column 10 lies less than 24 from the left, so that edge stays at 0.
INSTANTIATE_TEST_SUITE_P(
    SavePaper, TrimLeavesPage,
    ::testing::Values(
        UnchangedCase{"MaskWithoutASideBit", WithDots(8, 64, {{30, 30}}), 16, false},
        UnchangedCase{"ContentOnAllFourBorders",
                      WithDots(8, 64, {{0, 30}, {63, 30}, {30, 0}, {30, 63}}), 15, false},
        UnchangedCase{"LeftEdgeWithinTheMarginOfColumn0", WithDots(8, 64, {{30, 10}}), 8, false},
        UnchangedCase{"WorkingCopyRefused", WithDots(8, 64, {{30, 30}}), 15, true},
        UnchangedCase{"RowsNotAMultipleOf8", WithDots(8, 60, {{30, 30}}), 15, false}),
    test::CaseName());

// The picture kept by a RowTrim that takes `p` in blocks of `block_rows`:
// every row it keeps copied to its row of a background picture, cut to the
// height it ends with.
Picture TrimByBlocks(const Picture& p, int32_t mask, int32_t margin, int32_t block_rows,
                     const JobContext& job) {
  RowTrim trim(TrimSides(mask), p.rows, 255, margin);
  Picture kept = Picture::Filled(p.line_bytes, p.rows, 255);
  const size_t width = size_t(p.width());
  GrayPage block = GrayPage::Allocate(p.line_bytes, block_rows, BufferKind::GrayBlock, job);
  for (int32_t top = 0; top < p.rows; top += block_rows) {
    const int32_t rows = std::min(block_rows, p.rows - top);
    EXPECT_TRUE(block.SetSize(p.line_bytes, rows));
    std::memcpy(block.data(), &p.pixels[size_t(top) * width], size_t(rows) * width);
    const RowTrim::Rows taken = trim.Take(block, top);
    const bool within = taken.first >= 0 && taken.first + taken.count <= rows &&
                        taken.kept_row >= 0 && taken.kept_row + taken.count <= p.rows;
    EXPECT_TRUE(within) << "rows " << taken.first << " + " << taken.count << " of the block at "
                        << top << " to kept row " << taken.kept_row;
    if (!within) continue;
    for (int32_t r = 0; r < taken.count; ++r)
      std::memcpy(&kept.pixels[size_t(taken.kept_row + r) * width], block.row(taken.first + r),
                  width);
  }
  kept.rows = trim.End(job);
  kept.pixels.resize(size_t(kept.rows) * width);
  return kept;
}

struct RowTrimCase {
  const char* name;
  int32_t rows;
  std::vector<int32_t> content_rows;
};

class RowTrimAsSavePaper : public ::testing::TestWithParam<RowTrimCase> {};

// Trimmed block by block, whatever the blocks' size, the top and bottom are
// cut where SavePaper cuts them, the rows kept are the same and land on the
// same rows, and the log is SavePaper's.
TEST_P(RowTrimAsSavePaper, KeepsTheSamePicture) {
  const RowTrimCase& t = GetParam();
  Picture page = Picture::Filled(2, t.rows, 255);
  for (int32_t r : t.content_rows) {
    page.at(r, r % 16) = uint8_t(r % 2 == 0 ? 254 : 0);
    page.at(r, 15 - r % 16) = uint8_t(r % 255);
  }
  for (int32_t mask : {1, 2, 3, 4, 16}) {
    for (int32_t margin : {0, 24, 100}) {
      Picture want = page;
      TestJob want_log;
      test::OnPage(want,
                   [&](GrayPage& g) { SavePaper(g, 255, TrimSides(mask & 3), margin, want_log); });
      for (int32_t block_rows : {1, 7, 64, 1000}) {
        SCOPED_TRACE("mask " + std::to_string(mask) + ", margin " + std::to_string(margin) +
                     ", blocks of " + std::to_string(block_rows));
        TestJob log;
        const Picture got = TrimByBlocks(page, mask, margin, block_rows, log);
        EXPECT_EQ(got.rows, want.rows);
        EXPECT_EQ(got.pixels, want.Content());
        EXPECT_EQ(log.log(), want_log.log());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RowTrim, RowTrimAsSavePaper,
    ::testing::Values(RowTrimCase{"ContentInTheMiddle", 256, {100, 101, 102, 130}},
                      RowTrimCase{"ContentInTheFirstRows", 128, {0, 1}},
                      RowTrimCase{"ContentInTheLastRow", 128, {127}},
                      RowTrimCase{"OneRowWithinTheMarginOfBothEnds", 40, {20}},
                      RowTrimCase{"BlankRunsLongerThanTheMargin", 320, {40, 120, 121, 250}},
                      RowTrimCase{"ContentAroundBlockBoundaries", 256, {63, 64, 127, 128, 191}},
                      RowTrimCase{"WhiteThroughout", 64, {}}),
    test::CaseName());

}  // namespace
}  // namespace kestrel
