// The packed halftone modes 0 to 3 against their rule pixel by pixel, for
// every grey value in every column of a byte and every row of the matrices.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "halftone/halftone.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;

bool Dot(int32_t mode, uint8_t v, size_t r, size_t c) {
  const size_t entry = (r % 8) * 8 + c % 8;
  switch (mode) {
    case 0: return v <= 128;
    case 2: return (v >> 2) < Floyd8x8_disperse[entry];
    case 3: return (v >> 2) < Floyd8x8_cluster[entry];
    default: return v <= 160;
  }
}

TEST(HalftoneRule, EveryGreyInEveryColumnAndMatrixRow) {
  // Each run of 8 pixels holds one grey, so every grey meets every column
  // within a byte; the greys move on by 77 every 8 rows.
  constexpr size_t kWidth = 256 * 8, kRows = 24;
  Bytes gray(kWidth * kRows);
  for (size_t r = 0; r < kRows; ++r)
    for (size_t c = 0; c < kWidth; ++c) gray[r * kWidth + c] = uint8_t((c / 8 + r / 8 * 77) % 256);

  for (int32_t mode : {0, 1, 2, 3, -1, 5}) {
    Bytes want(kWidth / 8 * kRows, 0);
    for (size_t r = 0; r < kRows; ++r)
      for (size_t c = 0; c < kWidth; ++c)
        if (Dot(mode, gray[r * kWidth + c], r, c)) want[r * kWidth / 8 + c / 8] |= bitToByte[c % 8];
    Bytes got(want.size(), 0);
    test::Gray2BytesOn(gray, got, int32_t(kWidth / 8), int32_t(kRows), mode);
    EXPECT_TRUE(test::BytesEqual(got, want)) << "mode " << mode;
  }
}

TEST(HalftoneRule, OnlySetsBits) {
  // A dot already set stays set whatever the grey.
  Bytes gray(16 * 8, 255);
  Bytes bits(16, 0xA5);
  for (int32_t mode : {0, 1, 2, 3}) {
    test::Gray2BytesOn(gray, bits, 2, 8, mode);
    EXPECT_TRUE(test::BytesEqual(bits, Bytes(16, 0xA5))) << "mode " << mode;
  }
}

}  // namespace
}  // namespace kestrel
