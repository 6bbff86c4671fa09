/*
 * Checks the threshold modes and the two ordered dithers by converting small synthetic pictures
 * and comparing the packed dots with values worked out in the tests. Convert runs one conversion
 * and hands back both buffers, Uniform feeds it a flat grey, and DotsInTile counts through
 * Converted::dot. Expected dither dots come from the rule that a pixel prints when its grey
 * divided by 4 is below its matrix entry.
 */
#include "halftone/halftone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "support/test_util.h"

namespace kestrel {
namespace {

struct Converted {
  std::vector<uint8_t> gray;
  std::vector<uint8_t> bits;
  int32_t line_bytes;
  // Column 10 is read from byte 1 of its row with mask 0x80 >> 2 = 0x20, so the leftmost pixel is
  // the top bit.
  bool dot(int32_t r, int32_t c) const {
    return (bits[size_t(r * line_bytes + c / 8)] & (0x80 >> (c % 8))) != 0;
  }
};

// Taking gray by value keeps the caller's picture intact, so a test can compare it with the copy
// the call worked on.
Converted Convert(std::vector<uint8_t> gray, int32_t line_bytes, int32_t rows, int32_t mode) {
  Converted out{std::move(gray), std::vector<uint8_t>(size_t(line_bytes * rows)), line_bytes};
  EXPECT_TRUE(test::Gray2BytesOn(out.gray, out.bits, line_bytes, rows, mode));
  return out;
}

Converted Uniform(uint8_t grey, int32_t line_bytes, int32_t rows, int32_t mode) {
  return Convert(std::vector<uint8_t>(size_t(line_bytes * 8 * rows), grey), line_bytes, rows, mode);
}

TEST(Thresholds, DotAtOrBelowTheModesLimit) {
  struct Case {
    int32_t mode;
    // The darkest grey left white is one above the lightest grey printed, which pins the limit
    // from both sides.
    uint8_t dark, light;
  } cases[] = {{0, 128, 129}, {1, 160, 161}, {-1, 160, 161}, {5, 160, 161}, {9, 160, 161}};
  for (const auto& c : cases) {
    // One row: the first pixel dark, the second light, and the rest white.
    std::vector<uint8_t> gray(8, 255);
    gray[0] = c.dark;
    gray[1] = c.light;
    EXPECT_EQ(Convert(gray, 1, 1, c.mode).bits[0], 0x80) << "mode " << c.mode;
  }
}

TEST(Thresholds, BitOrderIsMostSignificantLeftmost) {
  std::vector<uint8_t> gray(16, 255);
  gray[2] = 0;   // byte 0, bit 0x20
  gray[15] = 0;  // byte 1, bit 0x01
  const auto out = Convert(gray, 2, 1, 0);
  EXPECT_EQ(out.bits, (std::vector<uint8_t>{0x20, 0x01}));
}

TEST(Thresholds, OtherModesGiveExactlyMode1) {
  // 64 x 4 pixels hold each grey from 0 to 255 once, so a limit that differed by a single level
  // would show.
  std::vector<uint8_t> ramp(64 * 4);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
  const auto mode1 = Convert(ramp, 8, 4, 1);
  for (int32_t mode : {-1, 5, 9, -32768, 32767})
    EXPECT_EQ(Convert(ramp, 8, 4, mode).bits, mode1.bits);
}

int DotsInTile(const Converted& out, int32_t tile_row, int32_t tile_col) {
  int dots = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dots += out.dot(tile_row * 8 + r, tile_col * 8 + c);
  return dots;
}

TEST(OrderedDither, UniformGreyPrints63MinusQuarterGreyDotsPerTile) {
  for (int32_t mode : {2, 3}) {
    for (int grey : {0, 3, 4, 100, 128, 251, 252, 255}) {
      const auto out = Uniform(uint8_t(grey), 2, 16, mode);
      // Grey 100 gives level 25, so entries 26 to 63 print: 38 dots, or 63 - 25. From 252 up the
      // level is 63 and nothing prints.
      for (int tr = 0; tr < 2; ++tr)
        for (int tc = 0; tc < 2; ++tc)
          EXPECT_EQ(DotsInTile(out, tr, tc), 63 - grey / 4) << "mode " << mode << " grey " << grey;
    }
  }
}

// Black has level 0, and 0 < 0 is false, so the entry 0 stays white.
TEST(OrderedDither, BlackLeavesOneDotPerTileAtTheMatrixZero) {
  // Mode 2's zero sits at tile position (0, 0), mode 3's at (1, 1).
  const struct {
    int32_t mode;
    int r0, c0;
  } cases[] = {{2, 0, 0}, {3, 1, 1}};
  for (const auto& c : cases) {
    const auto out = Uniform(0, 3, 16, c.mode);
    for (int r = 0; r < 16; ++r)
      for (int col = 0; col < 24; ++col)
        EXPECT_EQ(out.dot(r, col), !(r % 8 == c.r0 && col % 8 == c.c0))
            << "mode " << c.mode << " at " << r << "," << col;
  }
}

TEST(OrderedDither, MidGreyPrintsTheEntriesAbove32) {
  // v 128: v div 4 = 32, so exactly the entries 33 to 63 print.
  const auto out = Uniform(128, 1, 8, 2);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(out.dot(r, c), Floyd8x8_disperse[r * 8 + c] > 32);
}

// The dot counts expected per tile hold only if each level from 0 to 63 occurs exactly once.
TEST(OrderedDither, MatricesHoldEveryLevelOnce) {
  for (const uint8_t* m : {Floyd8x8_disperse, Floyd8x8_cluster}) {
    std::vector<uint8_t> sorted(m, m + 64);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(sorted[size_t(i)], i);
  }
}

TEST(OrderedDither, AnchoredAtThePicturesTopLeft) {
  // A gradient across the page: each pixel's dot follows the matrix entry of
  // its own (row mod 8, column mod 8), nothing else.
  const int32_t lb = 3, rows = 11;
  // Eleven rows run past one tile, so rows 8 to 10 must start the matrix again. The last pixel's
  // index is 10 * 24 + 23 = 263, which scales to 255.
  std::vector<uint8_t> gray(size_t(lb * 8 * rows));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < lb * 8; ++c)
      gray[size_t(r * lb * 8 + c)] = uint8_t((r * 24 + c) * 255 / 263);
  for (int32_t mode : {2, 3}) {
    const uint8_t* m = mode == 2 ? Floyd8x8_disperse : Floyd8x8_cluster;
    const auto out = Convert(gray, lb, rows, mode);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < lb * 8; ++c)
        EXPECT_EQ(out.dot(r, c), (gray[size_t(r * lb * 8 + c)] >> 2) < m[(r % 8) * 8 + c % 8]);
  }
}

TEST(Gray2Bytes, LeavesGreyUntouchedAndEmptyPagesAlone) {
  std::vector<uint8_t> ramp(64);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i * 4);
  // Mode 4 is left out here because it corrects the grey buffer in place.
  for (int32_t mode : {0, 1, 2, 3, 7}) EXPECT_EQ(Convert(ramp, 1, 8, mode).gray, ramp);
  // The 0xA5 filler would reveal any write, even one of zeros, when the rows or the line bytes are
  // 0.
  std::vector<uint8_t> bits(4, 0xA5);
  for (int32_t mode : {0, 1, 2, 3, 4}) {
    EXPECT_TRUE(test::Gray2BytesOn(ramp, bits, 1, 0, mode));
    EXPECT_TRUE(test::Gray2BytesOn(ramp, bits, 0, 4, mode));
  }
  EXPECT_EQ(bits, std::vector<uint8_t>(4, 0xA5));
}

}  // namespace
}  // namespace kestrel
