#include "halftone/halftone.h"

#include <cstddef>

#include "core/pixel_words.h"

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

// The modes 0 to 3 are one rule: a dot wherever the grey is below the
// threshold of the pixel's column within its byte, v <= limit being
// v < limit + 1 and (v div 4) < m being v < 4m. Eight pixels are compared at
// once as the bytes of one 64-bit word, pixel k in byte k.
using Thresholds = uint64_t;

constexpr uint64_t kHigh = 0x8080808080808080u;

Thresholds Uniform(unsigned below) { return 0x0101010101010101u * (below & 0xFF); }

Thresholds MatrixRow(const uint8_t (&matrix)[64], size_t r) {
  Thresholds t = 0;
  for (unsigned k = 0; k < 8; ++k) t |= uint64_t{matrix[(r % 8) * 8 + k] * 4u} << (8 * k);
  return t;
}

// The packed byte of eight pixels: bit 7 - k set when pixel k < threshold k.
// Byte-wise unsigned v >= t, without carries between the bytes: the top bits
// decide where they differ, otherwise the low seven bits, compared as
// (v | 128) - (t & 127), which cannot borrow from the next byte.
uint8_t Pack8(uint64_t v, Thresholds t) {
  const uint64_t low_ge = (v | kHigh) - (t & ~kHigh);
  const uint64_t ge = ((v & ~t) | (~(v ^ t) & low_ge)) & kHigh;
  return PackDots8((~ge & kHigh) >> 7);
}

// Sets the dots of every row r by the thresholds `row_thresholds(first_row + r)`.
template <typename RowThresholds>
void Dots(const uint8_t* gray, uint8_t* bits, size_t width, size_t first_row, size_t rows,
          RowThresholds row_thresholds) {
  const size_t row_bytes = width / 8;
  for (size_t r = 0; r < rows; ++r) {
    const Thresholds t = row_thresholds(first_row + r);
    const uint8_t* line = gray + r * width;
    uint8_t* out = bits + r * row_bytes;
    for (size_t j = 0; j < row_bytes; ++j) out[j] |= Pack8(Load8(line + 8 * j), t);
  }
}

// Sets a dot wherever grey <= `limit` (below 255).
void Threshold(const uint8_t* gray, uint8_t* bits, size_t width, size_t rows, uint8_t limit) {
  const Thresholds t = Uniform(limit + 1u);
  Dots(gray, bits, width, 0, rows, [t](size_t) { return t; });
}

// Sets a dot wherever grey / 4 is below the matrix entry, the matrix tiled
// from the picture's top-left pixel.
void OrderedDither(const uint8_t* gray, uint8_t* bits, size_t width, size_t first_row, size_t rows,
                   const uint8_t (&matrix)[64]) {
  Dots(gray, bits, width, first_row, rows, [&matrix](size_t r) { return MatrixRow(matrix, r); });
}

// Sets the dots of `rows` rows of a picture line_bytes x 8 pixels wide, the
// rows being rows first_row on of the page.
void DotsByMode(const uint8_t* gray, uint8_t* bits, int32_t line_bytes, int32_t first_row,
                int32_t rows, HalftoneMode mode) {
  if (line_bytes <= 0 || rows <= 0 || first_row < 0) return;
  const size_t width = static_cast<size_t>(line_bytes) * 8;
  const size_t first = static_cast<size_t>(first_row);
  const size_t height = static_cast<size_t>(rows);
  switch (mode) {
    case HalftoneMode::MidThreshold: Threshold(gray, bits, width, height, 128); return;
    case HalftoneMode::DispersedDither:
      OrderedDither(gray, bits, width, first, height, Floyd8x8_disperse);
      return;
    case HalftoneMode::ClusteredDither:
      OrderedDither(gray, bits, width, first, height, Floyd8x8_cluster);
      return;
    // Error diffusion is BitmapErrorDiffuse's; here, as for a block of rows,
    // it is the light threshold.
    case HalftoneMode::LightThreshold:
    case HalftoneMode::ErrorDiffusion: Threshold(gray, bits, width, height, 160); return;
  }
}

}  // namespace

void HalftoneRows(const GrayPage& block, BitPage& bits, int32_t first_row, HalftoneMode mode) {
  if (block.line_bytes() != bits.line_bytes() || first_row < 0 ||
      int64_t{first_row} + block.rows() > bits.rows())
    return;
  DotsByMode(block.data(), bits.row(first_row), block.line_bytes(), first_row, block.rows(), mode);
}

bool Gray2Bytes(GrayPage& picture, BitPage& bits, HalftoneMode mode, const JobContext& job) {
  const int32_t line_bytes = picture.line_bytes();
  const int32_t rows = picture.rows();
  if (line_bytes <= 0 || rows <= 0) return true;
  if (line_bytes != bits.line_bytes() || rows != bits.rows()) return true;
  if (mode != HalftoneMode::ErrorDiffusion) {
    DotsByMode(picture.data(), bits.data(), line_bytes, 0, rows, mode);
    return true;
  }
  if (BitmapErrorDiffuse(picture.data(), line_bytes * 8, rows, bits.data(), job)) return true;
  DotsByMode(picture.data(), bits.data(), line_bytes, 0, rows, kDiffusionFallback);
  return false;
}

}  // namespace kestrel
