// Halftone mode 4: the page is lightened or darkened by a gamma chosen from
// its mean grey, then error-diffused into dots.
#include "halftone/error_diffusion.h"

#include <cmath>

#include "filter/page_memory.h"
#include "halftone/halftone.h"

namespace kestrel {
namespace {

// The index of cell (r, c), in 64 bits so that no product of sizes overflows.
int64_t cell(int32_t r, int32_t c, int32_t width) { return int64_t{r} * width + c; }

// Sets the dot of every cell that ended black; `bits` has width / 8 bytes a row.
void pack_dots(const int32_t* grid, int32_t width, int32_t rows, uint8_t* bits) {
  const int32_t row_bytes = width / 8;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      if (grid[cell(r, c, width)] == 0) bits[cell(r, c / 8, row_bytes)] |= bitToByte[c % 8];
    }
  }
}

}  // namespace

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

void update_pixel(int32_t* grid, int32_t r, int32_t c, int32_t width, int32_t rows,
                  int32_t amount) {
  if (r < 0 || r >= rows || c < 0 || c >= width) return;
  grid[cell(r, c, width)] += amount;
}

void spread_error(int32_t* grid, int32_t r, int32_t c, int32_t width, int32_t rows, int32_t e) {
  const int32_t s5 = (5 * e) / 32;
  const int32_t s4 = (4 * e) / 32;
  const int32_t s3 = (3 * e) / 32;
  const int32_t s2 = (2 * e) / 32;
  update_pixel(grid, r, c + 1, width, rows, s5);
  update_pixel(grid, r, c + 2, width, rows, s3);
  update_pixel(grid, r + 1, c, width, rows, s3);
  update_pixel(grid, r + 1, c + 1, width, rows, s4);
  update_pixel(grid, r + 1, c + 2, width, rows, s2);
  update_pixel(grid, r + 1, c - 1, width, rows, s4);
  update_pixel(grid, r + 1, c - 2, width, rows, s2);
  update_pixel(grid, r + 2, c, width, rows, s3);
  update_pixel(grid, r + 2, c + 1, width, rows, s2);
  update_pixel(grid, r + 2, c - 1, width, rows, s2);
}

void ErrorDiffuse(const uint8_t* gray, int32_t width, int32_t rows, int32_t* grid) {
  const int64_t count = int64_t{width} * rows;
  for (int64_t i = 0; i < count; ++i) grid[i] = gray[i];
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      const int32_t v = grid[cell(r, c, width)];
      const bool black = v <= 127;
      grid[cell(r, c, width)] = black ? 0 : 255;
      spread_error(grid, r, c, width, rows, black ? v : v - 255);
    }
  }
}

bool BitmapErrorDiffuse(uint8_t* gray, int32_t width, int32_t rows, uint8_t* bits) {
  if (width <= 0 || rows <= 0) return true;
  // The grid comes first, so that a page it fails for is left as it came.
  auto grid = AllocatePage<int32_t>(BufferKind::DiffusionState,
                                    static_cast<uint64_t>(width) * static_cast<uint64_t>(rows));
  if (!grid) return false;
  calc_pow(gray, width, rows, 1.0f / calc_gamma(calc_avg(gray, width, rows)));
  ErrorDiffuse(gray, width, rows, grid.get());
  pack_dots(grid.get(), width, rows, bits);
  return true;
}

}  // namespace kestrel
