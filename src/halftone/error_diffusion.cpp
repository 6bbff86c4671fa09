// Halftone mode 4: the page is lightened or darkened by a gamma chosen from
// its mean grey, then error-diffused into dots.
#include "halftone/error_diffusion.h"

#include <algorithm>
#include <cmath>

#include "filter/page_memory.h"
#include "halftone/halftone.h"

namespace kestrel {

float calc_avg(const uint8_t* gray, int32_t width, int32_t rows) {
  const int64_t count = int64_t{width} * rows;
  float sum = 0.0f;
  for (int64_t i = 0; i < count; ++i) sum += static_cast<float>(gray[i]);
  return sum / static_cast<float>(count);
}

float calc_gamma(float mean) {
  if (mean < 120.0f) return 1.8f;
  if (mean >= 250.0f) return 0.2f;
  return gamma_lut[static_cast<int>((mean - 120.0f) / 10.0f)];
}

void calc_pow(uint8_t* gray, int32_t width, int32_t rows, float exponent) {
  if (exponent == 1.0f) return;
  // The result depends on the grey value alone, so powf runs once per value.
  uint8_t corrected[256];
  for (int v = 0; v < 256; ++v) {
    corrected[v] =
        static_cast<uint8_t>(std::pow(static_cast<float>(v) / 255.0f, exponent) * 255.0f);
  }
  const int64_t count = int64_t{width} * rows;
  for (int64_t i = 0; i < count; ++i) gray[i] = corrected[gray[i]];
}

uint64_t ErrorStateCells(int32_t width) { return 3 * (uint64_t(width) + 2 * kErrorMargin); }

void update_pixel(ErrorRows& carried, int32_t below, int32_t c, int32_t amount) {
  carried.row[below][c] += amount;
}

void spread_error(ErrorRows& carried, int32_t c, int32_t e) {
  const int32_t s5 = (5 * e) / 32;
  const int32_t s4 = (4 * e) / 32;
  const int32_t s3 = (3 * e) / 32;
  const int32_t s2 = (2 * e) / 32;
  update_pixel(carried, 0, c + 1, s5);
  update_pixel(carried, 0, c + 2, s3);
  update_pixel(carried, 1, c, s3);
  update_pixel(carried, 1, c + 1, s4);
  update_pixel(carried, 1, c + 2, s2);
  update_pixel(carried, 1, c - 1, s4);
  update_pixel(carried, 1, c - 2, s2);
  update_pixel(carried, 2, c, s3);
  update_pixel(carried, 2, c + 1, s2);
  update_pixel(carried, 2, c - 1, s2);
}

void ErrorDiffuse(const uint8_t* gray, int32_t width, int32_t rows, int32_t* state,
                  uint8_t* bits) {
  const size_t stride = size_t(width) + 2 * kErrorMargin;
  std::fill_n(state, 3 * stride, 0);
  ErrorRows carried{{state + kErrorMargin, state + stride + kErrorMargin,
                     state + 2 * stride + kErrorMargin}};
  const size_t row_bytes = size_t(width) / 8;
  for (size_t r = 0; r < size_t(rows); ++r) {
    const uint8_t* line = gray + r * size_t(width);
    uint8_t* out = bits + r * row_bytes;
    for (int32_t c = 0; c < width; ++c) {
      const int32_t v = line[c] + carried.row[0][c];
      const bool black = v <= 127;
      if (black) out[c / 8] |= bitToByte[c % 8];
      spread_error(carried, c, black ? v : v - 255);
    }
    // The finished row's cells, emptied, carry to the row two below the next.
    int32_t* finished = carried.row[0] - kErrorMargin;
    std::fill_n(finished, stride, 0);
    carried = {{carried.row[1], carried.row[2], finished + kErrorMargin}};
  }
}

bool BitmapErrorDiffuse(uint8_t* gray, int32_t width, int32_t rows, uint8_t* bits) {
  if (width <= 0 || rows <= 0) return true;
  // No page from the page loop is beyond the bound; one that is, is refused
  // before it is read, like a page without its working state.
  if (uint64_t(width) * uint64_t(rows) > kMaxPagePixels) return false;
  // The state comes first, so that a page it fails for is left as it came.
  auto state = AllocatePage<int32_t>(BufferKind::DiffusionState, ErrorStateCells(width));
  if (!state) return false;
  calc_pow(gray, width, rows, 1.0f / calc_gamma(calc_avg(gray, width, rows)));
  ErrorDiffuse(gray, width, rows, state.get(), bits);
  return true;
}

}  // namespace kestrel
