#include "halftone/halftone.h"

#include <cstddef>

namespace kestrel {

// Dispersed-dot (Bayer) order; entry (r mod 8) x 8 + (c mod 8).
const uint8_t Floyd8x8_disperse[64] = {
    0,  48, 12, 60, 3,  51, 15, 63,  //
    32, 16, 44, 28, 35, 19, 47, 31,  //
    8,  56, 4,  52, 11, 59, 7,  55,  //
    40, 24, 36, 20, 43, 27, 39, 23,  //
    2,  50, 14, 62, 1,  49, 13, 61,  //
    34, 18, 46, 30, 33, 17, 45, 29,  //
    10, 58, 6,  54, 9,  57, 5,  53,  //
    42, 26, 38, 22, 41, 25, 37, 21,
};

// Clustered-dot order, laid out the same way.
const uint8_t Floyd8x8_cluster[64] = {
    24, 10, 12, 26, 35, 47, 49, 37,  //
    8,  0,  2,  14, 45, 59, 61, 51,  //
    22, 6,  4,  16, 43, 57, 63, 53,  //
    30, 20, 18, 28, 33, 41, 55, 39,  //
    34, 46, 48, 36, 25, 11, 13, 27,  //
    44, 58, 60, 50, 9,  1,  3,  15,  //
    42, 56, 62, 52, 23, 7,  5,  17,  //
    32, 40, 54, 38, 31, 21, 19, 29,
};

namespace {

// Sets a dot wherever grey <= `limit`.
void Threshold(const uint8_t* gray, uint8_t* bits, size_t width, size_t rows, uint8_t limit) {
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* line = gray + r * width;
    uint8_t* out = bits + r * (width / 8);
    for (size_t c = 0; c < width; ++c) {
      if (line[c] <= limit) out[c / 8] |= bitToByte[c % 8];
    }
  }
}

// Sets a dot wherever grey / 4 is below the matrix entry, the matrix tiled
// from the picture's top-left pixel.
void OrderedDither(const uint8_t* gray, uint8_t* bits, size_t width, size_t rows,
                   const uint8_t (&matrix)[64]) {
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* line = gray + r * width;
    const uint8_t* thresholds = matrix + (r % 8) * 8;
    uint8_t* out = bits + r * (width / 8);
    for (size_t c = 0; c < width; ++c) {
      if ((line[c] >> 2) < thresholds[c % 8]) out[c / 8] |= bitToByte[c % 8];
    }
  }
}

}  // namespace

bool Gray2Bytes(uint8_t* gray, uint8_t* bits, int32_t line_bytes, int32_t rows, int32_t mode) {
  if (line_bytes <= 0 || rows <= 0) return true;
  const size_t width = static_cast<size_t>(line_bytes) * 8;
  const size_t height = static_cast<size_t>(rows);
  switch (mode) {
    case 0:
      Threshold(gray, bits, width, height, 128);
      return true;
    case 2:
      OrderedDither(gray, bits, width, height, Floyd8x8_disperse);
      return true;
    case 3:
      OrderedDither(gray, bits, width, height, Floyd8x8_cluster);
      return true;
    case 4:
      if (BitmapErrorDiffuse(gray, line_bytes * 8, rows, bits)) return true;
      OrderedDither(gray, bits, width, height, Floyd8x8_disperse);
      return false;
    default:
      Threshold(gray, bits, width, height, 160);
      return true;
  }
}

}  // namespace kestrel
