// The word-at-a-time edge finders, mirror and half turn, the blocked
// quarter turns and the chunked scaling against the plain pixel-by-pixel
// rules, on shapes that put content and sizes on and off the boundaries of
// words, blocks and chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/image.h"
#include "image/picture_fixture.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;

// Fills a picture from a linear congruential generator, so the same seed gives the same pixels on
// every run. The multiplication wraps modulo 2^32, which is defined for unsigned values. The top
// byte is taken because the low bits of such a generator repeat after short periods; bit 0 merely
// alternates.
Bytes Noise(int32_t width, int32_t rows, uint32_t seed) {
  Bytes gray(size_t(width) * size_t(rows));
  for (uint8_t& v : gray) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t(seed >> 24);
  }
  return gray;
}

// The edges as the trimming describes them: lines visited from the outside
// in, each pixel by pixel, the first content giving the edge.
struct PlainEdges {
  // Held by reference, so the pixels must outlive this object; the test builds it anew for each
  // margin, beside the vector it reads.
  const Bytes& gray;
  int32_t width, height;
  uint8_t background;
  int32_t margin;

  // Anything but the exact background value is content, so 254 on a white page counts as much as 0
  // does.
  bool Content(int32_t r, int32_t c) const {
    return gray[size_t(r) * size_t(width) + size_t(c)] != background;
  }
  // The result is the index of the last column to keep, not a count. The margin moves it outwards
  // and the picture's edge bounds it: at width 8 a dot in column 2 gives 5 with margin 3, and 7
  // with margin 24. A picture without content keeps its full width.
  int32_t Right() const {
    for (int32_t c = width - 1; c >= 0; --c)
      for (int32_t r = 0; r < height; ++r)
        if (Content(r, c)) return std::min(c + margin, width - 1);
    return width - 1;
  }
  // Mirrors Right: the margin is subtracted and the result stops at 0. A leftmost dot in column 5
  // gives 2 with margin 3 and 0 with margin 24.
  int32_t Left() const {
    for (int32_t c = 0; c < width; ++c)
      for (int32_t r = 0; r < height; ++r)
        if (Content(r, c)) return std::max(c - margin, 0);
    return 0;
  }
  // With 16 rows and the lowest dot in row 11, margin 3 gives 14 and margin 24 is held at 15, the
  // last row.
  int32_t Down() const {
    for (int32_t r = height - 1; r >= 0; --r)
      for (int32_t c = 0; c < width; ++c)
        if (Content(r, c)) return std::min(r + margin, height - 1);
    return height - 1;
  }
  int32_t Up() const {
    for (int32_t r = 0; r < height; ++r)
      for (int32_t c = 0; c < width; ++c)
        if (Content(r, c)) return std::max(r - margin, 0);
    return 0;
  }
};

TEST(TransformPaths, EdgeFindersFindEveryColumnAndRowOfContent) {
  // One dot, then a second one in another row further in or further out,
  // at every column of pictures 8 to 72 wide; on white and on black.
  for (uint8_t background : {uint8_t{255}, uint8_t{0}}) {
    // One, two, three and nine words of 8 pixels, so a dot falls in a first, middle and last word
    // and at each place within one.
    for (int32_t width : {8, 16, 24, 72}) {
      const int32_t height = 16;
      for (int32_t c = 0; c < width; ++c) {
        // -1 leaves the second dot out. The others put it in the first, sixth or last column, so
        // in turn it lies outside, inside or in the same column as the first dot.
        for (int32_t second : {-1, 0, 5, width - 1}) {
          Bytes gray(size_t(width) * size_t(height), background);
          // Flipping the lowest bit gives 254 on white and 1 on black, the smallest departure from
          // the background; a finder that compared loosely would miss it.
          gray[size_t(3) * size_t(width) + size_t(c)] = uint8_t(background ^ 1);
          if (second >= 0) gray[size_t(11) * size_t(width) + size_t(second)] = 128;
          // 24 exceeds the 16 rows and is at least as large as three of the widths, so the results
          // have to be held at the picture's edges.
          for (int32_t margin : {0, 3, 24}) {
            const PlainEdges plain{gray, width, height, background, margin};
            const uint8_t* g = gray.data();
            SCOPED_TRACE(testing::Message()
                         << "width " << width << " dot " << c << " second " << second << " margin "
                         << margin << " background " << int{background});
            EXPECT_EQ(GetSavePaperRightDots(g, width, height, background, margin), plain.Right());
            EXPECT_EQ(GetSavePaperLeftDots(g, width, height, background, margin), plain.Left());
            EXPECT_EQ(GetSavePaperDownDots(g, width, height, background, margin), plain.Down());
            EXPECT_EQ(GetSavePaperUpDots(g, width, height, background, margin), plain.Up());
          }
        }
      }
    }
  }
}

TEST(TransformPaths, QuarterTurnsMovePixelsAsTheMappingSays) {
  struct Size {
    int32_t line_bytes, rows;
  };
  // The row counts are multiples of 8 because the rows become the width after the turn, and a line
  // is counted in whole bytes of 8 pixels. Size{3, 16} is 24 pixels by 16 rows and comes out as 2
  // bytes by 24 rows.
  for (const Size& s : {Size{1, 8}, Size{2, 8}, Size{3, 16}, Size{9, 40}, Size{72, 24}}) {
    const int32_t width = s.line_bytes * 8, height = s.rows;
    const Bytes before = Noise(width, height, uint32_t(width * 131 + height));
    for (bool clockwise : {true, false}) {
      test::Picture picture{s.line_bytes, s.rows, before};
      test::OnPage(picture, [clockwise](GrayPage& page) {
        clockwise ? Rotate90(page, {}) : Rotate270(page, {});
      });
      const Bytes& turned = picture.pixels;
      // Asserted rather than expected: the comparison below lays the pixels out by the new shape
      // and would mean nothing if that were wrong.
      ASSERT_EQ(picture.line_bytes, height / 8);
      ASSERT_EQ(picture.rows, width);
      Bytes want(before.size());
      // r and c are positions in the turned picture, which has width rows of height pixels.
      // Clockwise, its top left pixel comes from the old bottom left; counter-clockwise, from the
      // old top right.
      for (int32_t r = 0; r < width; ++r) {
        for (int32_t c = 0; c < height; ++c) {
          const int32_t old_r = clockwise ? height - 1 - c : c;
          const int32_t old_c = clockwise ? r : width - 1 - r;
          want[size_t(r) * size_t(height) + size_t(c)] =
              before[size_t(old_r) * size_t(width) + size_t(old_c)];
        }
      }
      EXPECT_TRUE(test::BytesEqual(turned, want))
          << width << " x " << height << (clockwise ? " clockwise" : " counter-clockwise");
    }
  }
}

TEST(TransformPaths, MirrorAndHalfTurnMovePixelsAsTheMappingSays) {
  // Rows of one, two, three (a middle word) and nine words.
  for (int32_t line_bytes : {1, 2, 3, 9}) {
    // One and three rows leave a middle row that a half turn has to reverse within itself, while
    // eight rows pair off completely.
    for (int32_t rows : {1, 3, 8}) {
      const int32_t width = line_bytes * 8;
      const Bytes before = Noise(width, rows, uint32_t(width * 7 + rows));
      // The second picture is copied from the first before either is changed, so both transforms
      // start from the same pixels.
      test::Picture mirrored_picture{line_bytes, rows, before}, turned_picture = mirrored_picture;
      test::OnPage(mirrored_picture, [](GrayPage& page) { Mirror(page); });
      test::OnPage(turned_picture, [](GrayPage& page) { Rotate180(page); });
      const Bytes &mirrored = mirrored_picture.pixels, &turned = turned_picture.pixels;
      Bytes want_mirrored(before.size()), want_turned(before.size());
      for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < width; ++c) {
          const size_t at = size_t(r) * size_t(width) + size_t(c);
          want_mirrored[at] = before[size_t(r) * size_t(width) + size_t(width - 1 - c)];
          want_turned[at] = before[size_t(rows - 1 - r) * size_t(width) + size_t(width - 1 - c)];
        }
      }
      EXPECT_TRUE(test::BytesEqual(mirrored, want_mirrored)) << width << " x " << rows;
      EXPECT_TRUE(test::BytesEqual(turned, want_turned)) << width << " x " << rows;
    }
  }
}

TEST(TransformPaths, ResizeTakesTheTruncatedSourcePositions) {
  // Targets within one chunk of columns, and across chunks (1500 > 1024).
  struct Case {
    int32_t width, height, new_width, new_height;
  };
  // Between them the cases shrink by uneven ratios, by exactly half, in height alone, and down to
  // one pixel, which must be the source's first.
  for (const Case& c : {Case{64, 10, 40, 7}, Case{576, 30, 288, 15}, Case{2400, 4, 1500, 3},
                        Case{16, 16, 16, 5}, Case{24, 3, 1, 1}}) {
    const Bytes before = Noise(c.width, c.height, uint32_t(c.new_width));
    Bytes scaled(size_t(c.new_width) * size_t(c.new_height));
    ScaleNearest(before.data(), c.width, c.height, scaled.data(), c.new_width, c.new_height);
    Bytes want(size_t(c.new_width) * size_t(c.new_height));
    // The order of the operations matters: i * height / new_height is cut to a whole row before it
    // is multiplied by the width. Going from 2400 to 1500 columns, column 1024, the first of the
    // second chunk, takes 1024 * 2400 / 1500 = 1638.
    for (int64_t i = 0; i < c.new_height; ++i)
      for (int64_t j = 0; j < c.new_width; ++j)
        want[size_t(i * c.new_width + j)] =
            before[size_t(i * c.height / c.new_height * c.width + j * c.width / c.new_width)];
    EXPECT_TRUE(test::BytesEqual(scaled, want))
        << c.width << " x " << c.height << " to " << c.new_width << " x " << c.new_height;
  }
}

}  // namespace
}  // namespace kestrel
