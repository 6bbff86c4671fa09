// Negative, mirror and the three turns on small pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "image/image.h"
#include "image/picture_fixture.h"
#include "support/test_job.h"

namespace kestrel {
namespace {

using test::OnPage;
using test::Picture;
using test::Span;

// Every pixel a different value (pictures up to 255 pixels).
Picture Numbered(int32_t line_bytes, int32_t rows) {
  // The value is the pixel's index in row order, cut to a byte: a 2 x 8 picture is 16 pixels wide,
  // so its 128 pixels hold 0 to 127, and pixel (7, 15) is 7 * 16 + 15 = 127.
  return Picture::Made(line_bytes, rows,
                       [=](int32_t r, int32_t c) { return uint8_t(r * line_bytes * 8 + c); });
}

using Transform = std::function<void(Picture&, const JobContext&)>;

// Takes a job it has no use for, so that it fits Transform and can stand in the same case tables
// as the quarter turns.
void ApplyNegative(Picture& p, const JobContext& = {}) {
  OnPage(p, [](GrayPage& g) { Negative(g); });
}
void ApplyMirror(Picture& p, const JobContext& = {}) {
  OnPage(p, [](GrayPage& g) { Mirror(g); });
}
void ApplyRotate180(Picture& p, const JobContext& = {}) {
  OnPage(p, [](GrayPage& g) { Rotate180(g); });
}
// The quarter turns do use the job: their working copy is requested through it, which lets a test
// refuse that buffer. Capturing it by reference is enough, since OnPage runs the stage before it
// returns.
void ApplyRotate90(Picture& p, const JobContext& job = {}) {
  OnPage(p, [&job](GrayPage& g) { Rotate90(g, job); });
}
void ApplyRotate270(Picture& p, const JobContext& job = {}) {
  OnPage(p, [&job](GrayPage& g) { Rotate270(g, job); });
}

TEST(Negative, InvertsTheWholeBufferFillIncluded) {
  // Read as 2 bytes by 8 rows, 16 x 8 pixels: columns 13 to 15 and rows 5 to 7 are fill.
  const Picture before = Picture::AsRead(13, 5);
  Picture p = before;
  ApplyNegative(p);
  for (int32_t r = 0; r < p.rows; ++r)
    for (int32_t c = 0; c < p.width(); ++c)
      ASSERT_EQ(p.at(r, c), 255 - before.at(r, c)) << "pixel " << r << "," << c;
  // Content is at most 254 before the inversion and so at least 1 after it; only fill can become
  // 0, which makes the exact set comparison hold.
  EXPECT_EQ(p.UniformColumns(0), Span(13, 15)) << "the white fill columns turn black";
  EXPECT_EQ(p.UniformRows(0), Span(5, 7)) << "the white fill rows turn black";
}

// Each new pixel (r, c) against the old pixel the transform must put there.
struct MappingCase {
  const char* name;
  Transform transform;
  int32_t line_bytes, rows;  // after the transform, from 16 x 8
  // Looks the pixel up from the new position back to the old one, so the loop over the new picture
  // checks each of its pixels once.
  std::function<uint8_t(const Picture& old, int32_t r, int32_t c)> old_pixel;
};

class TransformMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(TransformMapping, MovesEveryPixelWhereItBelongs) {
  const MappingCase& t = GetParam();
  const Picture before = Numbered(2, 8);
  Picture p = before;
  // The job must be passed even when it is a default one, because a std::function does not carry
  // the default arguments of the function it holds.
  t.transform(p, {});
  // The size checks are fatal because the loop below relies on them: old_pixel with a column past
  // the expected width would index outside the old picture, and at() does not check.
  ASSERT_EQ(p.line_bytes, t.line_bytes);
  ASSERT_EQ(p.rows, t.rows);
  for (int32_t r = 0; r < p.rows; ++r)
    for (int32_t c = 0; c < p.width(); ++c)
      ASSERT_EQ(p.at(r, c), t.old_pixel(before, r, c)) << "new pixel " << r << "," << c;
}

// With the numbered 16 x 8 picture, the new top-left after Rotate90 is old (7, 0), value 112, and
// after Rotate270 it is old (0, 15), value 15.
INSTANTIATE_TEST_SUITE_P(
    Transforms, TransformMapping,
    ::testing::Values(
        MappingCase{"Mirror", ApplyMirror, 2, 8,
                    [](const Picture& o, int32_t r, int32_t c) { return o.at(r, 15 - c); }},
        MappingCase{"Rotate180", ApplyRotate180, 2, 8,
                    [](const Picture& o, int32_t r, int32_t c) { return o.at(7 - r, 15 - c); }},
        // 16 x 8 turns into 8 x 16; old top-left lands top right.
        MappingCase{"Rotate90", ApplyRotate90, 1, 16,
                    [](const Picture& o, int32_t r, int32_t c) { return o.at(7 - c, r); }},
        // Old top-left lands bottom left.
        MappingCase{"Rotate270", ApplyRotate270, 1, 16,
                    [](const Picture& o, int32_t r, int32_t c) { return o.at(c, 15 - r); }}),
    test::CaseName());

// With three rows the middle one stays in place but must still be reversed: new (1, 0) is old (1,
// 7), value 15.
TEST(Rotate180, TurnsThePageWithAnOddNumberOfRows) {
  const Picture before = Numbered(1, 3);
  Picture p = before;
  ApplyRotate180(p);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 8; ++c) ASSERT_EQ(p.at(r, c), before.at(2 - r, 7 - c));
}

// Where the white fill of a 13 x 5 raster page (read as 16 x 8) ends up.
struct FillCase {
  const char* name;
  Transform transform;
  std::set<int32_t> white_columns, white_rows;
};

class FillPlacement : public ::testing::TestWithParam<FillCase> {};

// Content is never 255, so a line is wholly white only if it is fill, and the sets must match
// exactly.
TEST_P(FillPlacement, MovesTheFillToTheExpectedEdges) {
  Picture p = Picture::AsRead(13, 5);
  GetParam().transform(p, {});
  EXPECT_EQ(p.UniformColumns(255), GetParam().white_columns);
  EXPECT_EQ(p.UniformRows(255), GetParam().white_rows);
}

// For Rotate90, old row r becomes column 7 - r, so fill rows 5 to 7 land in columns 2 to 0, while
// fill columns 13 to 15 become the rows of the same numbers. For Rotate270, rows 5 to 7 keep their
// numbers as columns, and column c becomes row 15 - c, so 13 to 15 land in rows 2 to 0.
INSTANTIATE_TEST_SUITE_P(
    Transforms, FillPlacement,
    ::testing::Values(
        FillCase{"MirrorToTheLeft", ApplyMirror, Span(0, 2), Span(5, 7)},
        FillCase{"Rotate180ToLeftAndTop", ApplyRotate180, Span(0, 2), Span(0, 2)},
        FillCase{"Rotate90RowsLeftColumnsBottom", ApplyRotate90, Span(0, 2), Span(13, 15)},
        FillCase{"Rotate270RowsRightColumnsTop", ApplyRotate270, Span(5, 7), Span(0, 2)}),
    test::CaseName());

struct PairCase {
  const char* name;
  Transform first, second;
};

class UndoneByPair : public ::testing::TestWithParam<PairCase> {};

// Between two quarter turns the picture is 8 x 16; 16 rows are again whole bytes, so the second
// turn can go ahead.
TEST_P(UndoneByPair, RestoresPictureAndSize) {
  const Picture before = Numbered(2, 8);
  Picture p = before;
  GetParam().first(p, {});
  GetParam().second(p, {});
  EXPECT_EQ(p.line_bytes, 2);
  EXPECT_EQ(p.rows, 8);
  EXPECT_EQ(p.pixels, before.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, UndoneByPair,
    ::testing::Values(PairCase{"NegativeTwice", ApplyNegative, ApplyNegative},
                      PairCase{"MirrorTwice", ApplyMirror, ApplyMirror},
                      PairCase{"Rotate180Twice", ApplyRotate180, ApplyRotate180},
                      PairCase{"Rotate90Then270", ApplyRotate90, ApplyRotate270},
                      PairCase{"Rotate270Then90", ApplyRotate270, ApplyRotate90}),
    test::CaseName());

TEST(Mirror, BeforeAQuarterTurnIsNotTheSameAsAfterIt) {
  Picture mirrored_first = Numbered(2, 8);
  ApplyMirror(mirrored_first);
  ApplyRotate90(mirrored_first);
  Picture turned_first = Numbered(2, 8);
  ApplyRotate90(turned_first);
  ApplyMirror(turned_first);
  EXPECT_NE(mirrored_first.pixels, turned_first.pixels);
  // Mirrored as read, then turned: the new top-left is the old bottom-right.
  // Turned, then mirrored across the new rows: it is the old top-left.
  const Picture old = Numbered(2, 8);
  // Value 127: the turn takes (7, 0) of the mirrored picture, which the mirror filled from column
  // 15.
  EXPECT_EQ(mirrored_first.at(0, 0), old.at(7, 15));
  // Value 0: the turn puts old (0, 0) at (0, 7), and the mirror of the 8 pixel wide result brings
  // it back to column 0.
  EXPECT_EQ(turned_first.at(0, 0), old.at(0, 0));
}

struct QuarterTurnCase {
  const char* name;
  Transform turn;
};

class QuarterTurnUnchanged : public ::testing::TestWithParam<QuarterTurnCase> {};

TEST_P(QuarterTurnUnchanged, WhenItsWorkingCopyIsRefused) {
  test::TestJob job;
  job.Refuse(BufferKind::RotateCopy);
  const Picture before = Numbered(2, 8);
  Picture p = before;
  GetParam().turn(p, job);
  // One request of 16 x 8 pixels, a byte each; comparing the whole list also shows that the
  // refused turn does not ask again.
  EXPECT_EQ(job.Requests(BufferKind::RotateCopy), std::vector<uint64_t>{128});
  EXPECT_EQ(p.line_bytes, 2);
  EXPECT_EQ(p.rows, 8);
  EXPECT_EQ(p.pixels, before.pixels);
}

// Rows that are not whole bytes could not become the new width.
TEST_P(QuarterTurnUnchanged, WhenTheRowsAreNotAMultipleOf8) {
  const Picture before = Numbered(2, 7);
  Picture p = before;
  GetParam().turn(p, {});
  EXPECT_EQ(p.line_bytes, 2);
  EXPECT_EQ(p.rows, 7);
  EXPECT_EQ(p.pixels, before.pixels);
}

// Both tests of the suite run for each turn, four in all.
INSTANTIATE_TEST_SUITE_P(Turns, QuarterTurnUnchanged,
                         ::testing::Values(QuarterTurnCase{"Rotate90", ApplyRotate90},
                                           QuarterTurnCase{"Rotate270", ApplyRotate270}),
                         test::CaseName());

}  // namespace
}  // namespace kestrel
