// Halftone mode 4: gamma choice, pre-correction, diffusion and packing.
#include "halftone/error_diffusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "halftone/halftone.h"
#include "support/test_job.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::BytesEqual;

Bytes Uniform(int32_t width, int32_t rows, uint8_t grey) {
  return Bytes(static_cast<size_t>(width) * static_cast<size_t>(rows), grey);
}

// Runs mode 4 on a copy of `gray` and returns the packed page; `corrected`
// receives the picture as the call left it.
Bytes Diffuse(Bytes gray, int32_t width, int32_t rows, Bytes* corrected = nullptr) {
  Bytes bits(static_cast<size_t>(width / 8) * static_cast<size_t>(rows), 0);
  EXPECT_TRUE(BitmapErrorDiffuse(gray.data(), width, rows, bits.data(), {}));
  if (corrected) *corrected = gray;
  return bits;
}

// A job whose every allocation of diffusion state fails.
struct RefusingDiffusionState : test::TestJob {
  RefusingDiffusionState() { Refuse(BufferKind::DiffusionState); }
};

TEST(CalcGamma, BandsIncludeTheirLowerBoundAndExcludeTheUpper) {
  struct Case {
    const char* edge;
    float mean;
    float gamma;
  };
  const Case cases[] = {
      {"black", 0.0f, 1.8f},
      {"just below 120", 119.99f, 1.8f},
      {"120 opens band 0", 120.0f, 1.7f},
      {"just below 130", 129.99f, 1.7f},
      {"130: the second band is 1.5, not 1.6", 130.0f, 1.5f},
      {"140", 140.0f, 1.4f},
      {"150", 150.0f, 1.3f},
      {"160", 160.0f, 1.2f},
      {"just below 170", 169.99f, 1.2f},
      {"170 opens the untouched band", 170.0f, 1.0f},
      {"just below 180", 179.99f, 1.0f},
      {"180", 180.0f, 0.9f},
      {"190", 190.0f, 0.8f},
      {"200", 200.0f, 0.7f},
      {"210", 210.0f, 0.6f},
      {"220", 220.0f, 0.5f},
      {"230", 230.0f, 0.4f},
      {"240", 240.0f, 0.3f},
      {"249.99", 249.99f, 0.3f},
      {"the largest float below 250 stays in band 12", std::nextafter(250.0f, 0.0f), 0.3f},
      {"250", 250.0f, 0.2f},
      {"white", 255.0f, 0.2f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calc_gamma(c.mean), c.gamma) << c.edge;
  }
}

TEST(CalcAvg, RunningSingleSumDriftsOnALargePage) {
  // 1 728 000 pixels of 200: the float sum stops adding exactly long before
  // the end, so the mean lands in the band below the exact one.
  const Bytes page = Uniform(576, 3000, 200);
  const float mean = calc_avg(page.data(), 576, 3000);
  EXPECT_NEAR(mean, 195.1f, 0.05f);
  EXPECT_EQ(calc_gamma(mean), 0.8f);
}

TEST(CalcAvg, EqualsTheSumAddedOnePixelAtATime) {
  struct Case {
    const char* what;
    int32_t width, rows;
    uint8_t grey;  // 0: noise
  };
  const Case cases[] = {
      {"8 x 3 grey 175", 8, 3, 175},
      {"40 x 1, fewer pixels than a block", 40, 1, 0},
      {"noise across 2^24 inside a block", 576, 1001, 0},
      {"grey 200 on 576 x 3000", 576, 3000, 200},
      {"white on 576 x 30000: the sum stops growing at 2^32", 576, 30000, 255},
  };
  for (const Case& c : cases) {
    Bytes page = Uniform(c.width, c.rows, c.grey);
    uint32_t seed = 99;
    if (c.grey == 0) {
      for (uint8_t& v : page) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 24);
      }
    }
    float sum = 0.0f;
    for (uint8_t v : page) sum += static_cast<float>(v);
    EXPECT_EQ(calc_avg(page.data(), c.width, c.rows), sum / static_cast<float>(page.size()))
        << c.what;
  }
}

TEST(CalcAvg, SmallPageIsExact) {
  Bytes page(16 * 2);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 8);
  EXPECT_EQ(calc_avg(page.data(), 16, 2), 124.0f);
}

// The next of a small deterministic sequence.
uint32_t Next(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

TEST(CalcAvg, FollowsTheFloatSumThroughEveryBinade) {
  // Pages whose sums end between each power of two and the next from 2^24
  // to 2^32, where the floats lie 2 to 256 apart: in noise, and in runs of
  // one grey (eight or more equal greys are added at once), many of them
  // halfway between two floats. Each page is the first rows of one long one.
  for (bool runs : {false, true}) {
    Bytes page(576 * 44000);
    uint32_t seed = 7;
    for (size_t i = 0; i < page.size();) {
      const size_t run = runs ? 1 + Next(seed) % 40 : 1;
      const auto grey = static_cast<uint8_t>(Next(seed));
      for (size_t end = std::min(page.size(), i + run); i < end; ++i) page[i] = grey;
    }
    float sum = 0.0f;
    size_t summed = 0;
    for (int k = 24; k < 32; ++k) {
      // Rows for a sum of about 1.5 x 2^k, at a mean of about 127.5.
      const auto rows = static_cast<int32_t>(std::ldexp(1.5, k) / (127.5 * 576)) + 1;
      for (; summed < size_t(rows) * 576; ++summed) sum += static_cast<float>(page[summed]);
      const std::string what = std::string(runs ? "runs" : "noise") + " to 2^" + std::to_string(k);
      ASSERT_TRUE(sum >= std::ldexp(1.0f, k) && sum < std::ldexp(1.0f, k + 1)) << what;
      EXPECT_EQ(calc_avg(page.data(), 576, rows), sum / static_cast<float>(summed)) << what;
    }
  }
}

TEST(CalcPow, ExponentOneLeavesEveryValue) {
  Bytes all(256);
  for (size_t v = 0; v < all.size(); ++v) all[v] = static_cast<uint8_t>(v);
  Bytes page = all;
  calc_pow(page.data(), 256, 1, 1.0f);
  EXPECT_TRUE(BytesEqual(page, all));
}

TEST(CalcPow, BlackAndWhiteMapToThemselves) {
  for (float gamma : {1.8f, 1.5f, 0.9f, 0.2f}) {
    Bytes page = {0, 255, 0, 255, 0, 255, 0, 255};
    calc_pow(page.data(), 8, 1, 1.0f / gamma);
    EXPECT_TRUE(BytesEqual(page, {0, 255, 0, 255, 0, 255, 0, 255})) << "gamma " << gamma;
  }
}

TEST(PreCorrection, FollowsTheMeanOfThePage) {
  struct Case {
    const char* what;
    int32_t width;
    int32_t rows;
    uint8_t grey;
    uint8_t corrected;
  };
  const Case cases[] = {
      {"grey 64, gamma 1.8, is lightened", 8, 8, 64, 118},
      {"grey 200 on 8 x 8, gamma 0.7, is darkened", 8, 8, 200, 180},
      {"grey 200 on 576 x 3000, mean about 195.1, takes gamma 0.8", 576, 3000, 200, 188},
      {"grey 175, gamma 1.0, is untouched", 8, 3, 175, 175},
      {"grey 1: 11.74 truncates to 11", 8, 1, 1, 11},
      {"grey 130, gamma 1.5: 162.73 truncates to 162", 8, 1, 130, 162},
      {"grey 169, gamma 1.2: 180.99 truncates to 180", 8, 1, 169, 180},
      {"grey 206, gamma 0.7: 187.997 truncates to 187", 8, 1, 206, 187},
  };
  for (const Case& c : cases) {
    Bytes corrected;
    Diffuse(Uniform(c.width, c.rows, c.grey), c.width, c.rows, &corrected);
    EXPECT_TRUE(BytesEqual(corrected, Uniform(c.width, c.rows, c.corrected))) << c.what;
  }
}

TEST(PreCorrection, MeanFrom170To180LeavesMixedGreysUnchanged) {
  // Pairs of white and 85..104: mean 174.75.
  Bytes page;
  for (uint8_t v = 85; v < 105; ++v) page.insert(page.end(), {255, v});
  Bytes corrected;
  Diffuse(page, 40, 1, &corrected);
  EXPECT_TRUE(BytesEqual(corrected, page));
}

// The carried errors of a picture 5 pixels wide, between guard cells that
// must stay 0: three rows of 2 + 5 + 2 cells.
struct GuardedRows {
  static constexpr int32_t kWidth = 5;
  static constexpr size_t kStride = kWidth + 2 * kErrorMargin;
  static constexpr size_t kGuard = 16;
  std::vector<int32_t> cells = std::vector<int32_t>(kGuard + 3 * kStride + kGuard, 0);
  ErrorRows rows() {
    int32_t* first = cells.data() + kGuard + kErrorMargin;
    return {{first, first + kStride, first + 2 * kStride}};
  }
  // The three rows, margins included: 9 cells each.
  std::vector<int32_t> state() const {
    return {cells.begin() + kGuard, cells.begin() + kGuard + 3 * kStride};
  }
  bool guards_clear() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (cells[i] != 0 || cells[cells.size() - 1 - i] != 0) return false;
    }
    return true;
  }
};

TEST(SpreadError, SharesTruncateTowardZeroAndFallOutsideIntoTheMargins) {
  struct Case {
    const char* edge;
    int32_t c, e;
    std::vector<int32_t> want;  // margin, margin, 5 cells, margin, margin
  };
  const Case cases[] = {
      {"error -20: -3 to the right, not -4", 2, -20, {0, 0, 0,  0,  0,  -3, -1, 0, 0,  //
                                                      0, 0, -1, -2, -1, -2, -1, 0, 0,  //
                                                      0, 0, 0,  -1, -1, -1, 0,  0, 0}},
      {"error 20", 2, 20, {0, 0, 0, 0, 0, 3, 1, 0, 0,  //
                           0, 0, 1, 2, 1, 2, 1, 0, 0,  //
                           0, 0, 0, 1, 1, 1, 0, 0, 0}},
      {"error 100: 3/32 straight below, not 5/32", 2, 100, {0, 0, 0, 0,  0, 15, 9, 0, 0,  //
                                                            0, 0, 6, 12, 9, 12, 6, 0, 0,  //
                                                            0, 0, 0, 6,  9, 6,  0, 0, 0}},
      {"error -100", 2, -100, {0, 0, 0,  0,   0,  -15, -9, 0, 0,  //
                               0, 0, -6, -12, -9, -12, -6, 0, 0,  //
                               0, 0, 0,  -6,  -9, -6,  0,  0, 0}},
      {"column 0: the shares to its left fall into the left margin, not the row above",
       0,
       100,
       {0, 0,  0, 15, 9, 0, 0, 0, 0,  //
        6, 12, 9, 12, 6, 0, 0, 0, 0,  //
        0, 6,  9, 6,  0, 0, 0, 0, 0}},
      {"the last column: the shares to its right fall into the right margin",
       4,
       100,
       {0, 0, 0, 0, 0, 0,  0, 15, 9,  //
        0, 0, 0, 0, 6, 12, 9, 12, 6,  //
        0, 0, 0, 0, 0, 6,  9, 6,  0}},
  };
  for (const Case& c : cases) {
    GuardedRows g;
    ErrorRows rows = g.rows();
    spread_error(rows, c.c, c.e);
    EXPECT_EQ(g.state(), c.want) << c.edge;
    EXPECT_TRUE(g.guards_clear()) << c.edge;
  }
}

// Mode 4's diffusion as told: a grid of the whole page, every share added to
// its cell when that lies inside the picture.
Bytes GridDiffusion(const Bytes& gray, int32_t width, int32_t rows) {
  std::vector<int32_t> grid(gray.begin(), gray.end());
  const auto add = [&](int32_t r, int32_t c, int32_t amount) {
    if (r < 0 || r >= rows || c < 0 || c >= width) return;
    grid[size_t(r) * size_t(width) + size_t(c)] += amount;
  };
  Bytes bits(size_t(width / 8) * size_t(rows), 0);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      const int32_t v = grid[size_t(r) * size_t(width) + size_t(c)];
      const int32_t e = v <= 127 ? v : v - 255;
      if (v <= 127) bits[size_t(r) * size_t(width / 8) + size_t(c / 8)] |= bitToByte[c % 8];
      add(r, c + 1, 5 * e / 32);
      add(r, c + 2, 3 * e / 32);
      add(r + 1, c, 3 * e / 32);
      add(r + 1, c + 1, 4 * e / 32);
      add(r + 1, c + 2, 2 * e / 32);
      add(r + 1, c - 1, 4 * e / 32);
      add(r + 1, c - 2, 2 * e / 32);
      add(r + 2, c, 3 * e / 32);
      add(r + 2, c + 1, 2 * e / 32);
      add(r + 2, c - 1, 2 * e / 32);
    }
  }
  return bits;
}

TEST(ErrorDiffuse, ThreeRowsOfStateGiveTheWholePageGridsDots) {
  // Pages of one, two and three rows (shares below the last row dropped),
  // taller ones (the state's rows reused), narrow and wide ones (shares off
  // either side dropped, never wrapped); in noise that makes large errors,
  // and in strokes on white, where the errors run out into the white.
  struct Case {
    int32_t width, rows;
  };
  uint32_t seed = 12345;
  for (const Case& c : {Case{8, 1}, Case{8, 2}, Case{8, 3}, Case{16, 4}, Case{24, 7}, Case{64, 16},
                        Case{576, 50}}) {
    for (bool strokes : {false, true}) {
      Bytes gray(size_t(c.width) * size_t(c.rows), 255);
      for (size_t i = 0; i < gray.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const size_t r = i / size_t(c.width), col = i % size_t(c.width);
        const bool ink = !strokes || col % 29 < 3 || r % 11 == 5;
        if (ink) gray[i] = uint8_t(seed >> 24);
      }
      std::vector<int32_t> state(ErrorStateCells(c.width), -7);
      Bytes bits(size_t(c.width / 8) * size_t(c.rows), 0);
      ErrorDiffuse(gray.data(), c.width, c.rows, state.data(), bits.data());
      EXPECT_TRUE(BytesEqual(bits, GridDiffusion(gray, c.width, c.rows)))
          << c.width << " x " << c.rows << (strokes ? " strokes" : " noise");
    }
  }
}

// A page of runs of black and of white, of 1 to 40 pixels, with specks of
// grey in one pixel of `speck_odds` (none for 0) and now and then a row all
// white: blocks that nothing reaches lie next to blocks that errors reach
// from above or from the left, at every column of a block.
Bytes BlackAndWhiteWithSpecks(int32_t width, int32_t rows, uint32_t speck_odds, uint32_t& seed) {
  Bytes page(size_t(width) * size_t(rows));
  for (size_t i = 0; i < page.size();) {
    const size_t run = 1 + Next(seed) % 40;
    const uint8_t ink = Next(seed) % 4 == 0 ? 0 : 255;
    for (size_t end = std::min(page.size(), i + run); i < end; ++i) page[i] = ink;
  }
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = page.data() + size_t(r) * size_t(width);
    if (Next(seed) % 5 == 0) std::fill_n(row, width, uint8_t{255});
    for (int32_t c = 0; c < width; ++c) {
      if (speck_odds != 0 && Next(seed) % speck_odds == 0) row[c] = uint8_t(Next(seed));
    }
  }
  return page;
}

struct PageShape {
  int32_t width, rows;
};
constexpr PageShape kOddShapes[] = {{8, 1},  {8, 3},  {16, 2},   {24, 5},
                                    {40, 9}, {72, 4}, {136, 17}, {584, 33}};

TEST(ErrorDiffuse, PassesOverBlackAndWhiteOnlyWhereNothingReachesIt) {
  uint32_t seed = 2024;
  for (const PageShape& shape : kOddShapes) {
    for (uint32_t speck_odds : {0u, 3u, 50u, 400u}) {
      const Bytes gray = BlackAndWhiteWithSpecks(shape.width, shape.rows, speck_odds, seed);
      std::vector<int32_t> state(ErrorStateCells(shape.width), 99);
      Bytes bits(size_t(shape.width / 8) * size_t(shape.rows), 0);
      ErrorDiffuse(gray.data(), shape.width, shape.rows, state.data(), bits.data());
      EXPECT_TRUE(BytesEqual(bits, GridDiffusion(gray, shape.width, shape.rows)))
          << shape.width << " x " << shape.rows << ", a speck in " << speck_odds;
    }
  }
}

TEST(BitmapErrorDiffuse, CorrectsEachRowAsItDiffusesAsIfTheWholePageCameFirst) {
  // Pages of every brightness, so that most take a pre-correction and some
  // none; each is compared with the page corrected whole and then diffused.
  uint32_t seed = 77;
  int32_t corrected_pages = 0, untouched_pages = 0;
  for (const PageShape& shape : kOddShapes) {
    for (uint32_t speck_odds : {2u, 3u, 6u, 20u}) {
      Bytes gray = BlackAndWhiteWithSpecks(shape.width, shape.rows, speck_odds, seed);
      Bytes want_gray = gray;
      const float exponent = 1.0f / calc_gamma(calc_avg(gray.data(), shape.width, shape.rows));
      calc_pow(want_gray.data(), shape.width, shape.rows, exponent);
      ++(exponent == 1.0f ? untouched_pages : corrected_pages);

      Bytes bits(size_t(shape.width / 8) * size_t(shape.rows), 0);
      EXPECT_TRUE(BitmapErrorDiffuse(gray.data(), shape.width, shape.rows, bits.data(), {}));
      EXPECT_TRUE(BytesEqual(gray, want_gray)) << shape.width << " x " << shape.rows;
      EXPECT_TRUE(BytesEqual(bits, GridDiffusion(want_gray, shape.width, shape.rows)))
          << shape.width << " x " << shape.rows << ", a speck in " << speck_odds;
    }
  }
  EXPECT_GT(corrected_pages, 0);
  EXPECT_GT(untouched_pages, 0);
}

TEST(BitmapErrorDiffuse, Grey175On8x3PrintsItsFiveDots) {
  // Dots (1,1), (1,3), (1,5), (2,3), (2,6), as (row, column).
  EXPECT_TRUE(BytesEqual(Diffuse(Uniform(8, 3, 175), 8, 3), {0x00, 0x54, 0x12}));
}

TEST(BitmapErrorDiffuse, Grey127IsBlackAnd128White) {
  // One row with a mean of about 173.6, so the first pixel reaches the
  // threshold as it came; nothing diffuses into column 0.
  for (uint8_t first : {uint8_t{127}, uint8_t{128}}) {
    Bytes page = {first, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 100, 0, 0, 0, 0};
    Bytes corrected;
    const Bytes bits = Diffuse(page, 16, 1, &corrected);
    ASSERT_TRUE(BytesEqual(corrected, page));
    EXPECT_EQ(bits[0] & 0x80, first == 127 ? 0x80 : 0x00) << "grey " << int{first};
  }
}

TEST(BitmapErrorDiffuse, WhitePrintsNothingAndBlackEverything) {
  EXPECT_TRUE(BytesEqual(Diffuse(Uniform(24, 10, 255), 24, 10), Bytes(30, 0x00)));
  EXPECT_TRUE(BytesEqual(Diffuse(Uniform(24, 10, 0), 24, 10), Bytes(30, 0xFF)));
}

TEST(BitmapErrorDiffuse, PureBlackAndWhitePrintsExactlyItsBlackPixels) {
  // No pixel has an error to spread, so the dots are the picture itself,
  // packed three bytes a row, most significant bit on the left.
  const Bytes want = {0xF0, 0x0F, 0x81,  //
                      0x01, 0x00, 0x80,  //
                      0xAA, 0x55, 0xFF};
  Bytes page;
  for (uint8_t byte : want) {
    for (uint8_t mask : bitToByte) page.push_back((byte & mask) ? 0 : 255);
  }
  EXPECT_TRUE(BytesEqual(Diffuse(page, 24, 3), want));
}

TEST(BitmapErrorDiffuse, EmptyPageChangesNothing) {
  struct Case {
    const char* edge;
    int32_t width, rows;
  };
  const Case cases[] = {
      {"width 0", 0, 3}, {"0 rows", 8, 0}, {"negative rows", 8, -1}, {"negative width", -8, 3}};
  for (const Case& c : cases) {
    Bytes gray = Uniform(8, 3, 100);
    Bytes bits(3, 0xA5);
    EXPECT_TRUE(BitmapErrorDiffuse(gray.data(), c.width, c.rows, bits.data(), {})) << c.edge;
    EXPECT_TRUE(BytesEqual(gray, Uniform(8, 3, 100))) << c.edge;
    EXPECT_TRUE(BytesEqual(bits, Bytes(3, 0xA5))) << c.edge;
  }
}

TEST(BitmapErrorDiffuse, PageBeyondTheBoundIsRefusedBeforeItIsRead) {
  // 2^16 x 2^13 pixels exceed the page bound, so the call fails before
  // touching either buffer (null here, so a touch would crash).
  EXPECT_FALSE(BitmapErrorDiffuse(nullptr, 1 << 16, 1 << 13, nullptr, {}));
}

TEST(BitmapErrorDiffuse, WidthBetweenWholeBytesIsRefusedUntouched) {
  // 12 pixels would pack into 1.5 bytes a row: row 2's dots would land in
  // row 3 and the last row's past the end.
  Bytes gray = Uniform(12, 2, 0);
  Bytes bits(2, 0);
  EXPECT_FALSE(BitmapErrorDiffuse(gray.data(), 12, 2, bits.data(), {}));
  EXPECT_TRUE(BytesEqual(gray, Uniform(12, 2, 0)));
  EXPECT_TRUE(BytesEqual(bits, Bytes(2, 0)));
}

TEST(BitmapErrorDiffuse, WithoutItsStateLeavesThePageAsItCame) {
  const RefusingDiffusionState refusing;
  Bytes gray = Uniform(16, 4, 64);
  Bytes bits(8, 0);
  EXPECT_FALSE(BitmapErrorDiffuse(gray.data(), 16, 4, bits.data(), refusing));
  EXPECT_TRUE(BytesEqual(gray, Uniform(16, 4, 64)));
  EXPECT_TRUE(BytesEqual(bits, Bytes(8, 0)));
}

// A 32 x 16 ramp where modes 2 and 4 give different dots.
Bytes Ramp() {
  Bytes page(32 * 16);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>((i % 32) * 8);
  return page;
}

Bytes Halftone(Bytes gray, int32_t line_bytes, int32_t rows, int32_t mode, bool* ok = nullptr,
               const JobContext& job = {}) {
  Bytes bits(static_cast<size_t>(line_bytes) * static_cast<size_t>(rows), 0);
  const bool result = test::Gray2BytesOn(gray, bits, line_bytes, rows, mode, job);
  if (ok) *ok = result;
  return bits;
}

TEST(Gray2BytesMode4, DiffusesThePixelWidthNotTheByteWidth) {
  EXPECT_TRUE(BytesEqual(Halftone(Uniform(8, 3, 175), 1, 3, 4), {0x00, 0x54, 0x12}));
  EXPECT_TRUE(BytesEqual(Halftone(Ramp(), 4, 16, 4), Diffuse(Ramp(), 32, 16)));
}

TEST(Gray2BytesMode4, WithoutItsStateFallsBackToTheDispersedDither) {
  const Bytes dither = Halftone(Ramp(), 4, 16, 2);
  ASSERT_FALSE(BytesEqual(Diffuse(Ramp(), 32, 16), dither)) << "the ramp must tell the modes apart";
  const RefusingDiffusionState refusing;
  bool ok = true;
  EXPECT_TRUE(BytesEqual(Halftone(Ramp(), 4, 16, 4, &ok, refusing), dither));
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace kestrel
