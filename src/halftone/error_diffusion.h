// The steps of error diffusion (halftone mode 4), visible for tests. The
// page-level entry point, BitmapErrorDiffuse, is declared in halftone.h.
#pragma once

#include <cstdint>

namespace kestrel {

// Gamma of the mean-grey bands of ten from 120 (band 0) up to 250 (band 12).
inline constexpr float gamma_lut[13] = {1.7f, 1.5f, 1.4f, 1.3f, 1.2f, 1.0f, 0.9f,
                                        0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f};

// Mean grey of a width x rows picture (at least one pixel), summed in index order in single
// precision (the rounding of the running sum is part of the result).
float calc_avg(const uint8_t* gray, int32_t width, int32_t rows);

// Gamma for a mean grey: 1.8 below 120, 0.2 from 250, gamma_lut in between.
float calc_gamma(float mean);

// Replaces every grey v by trunc((v / 255)^exponent * 255) in single
// precision; leaves the picture untouched when the exponent is exactly 1.
void calc_pow(uint8_t* gray, int32_t width, int32_t rows, float exponent);

// The errors carried to the row being diffused (row[0]) and to the two rows
// below it: `width` cells each, with kErrorMargin spare cells before and after
// that take the shares falling left or right of the picture and are never
// read. The diffusion needs nothing of the rows above.
struct ErrorRows {
  int32_t* row[3];
};
inline constexpr int32_t kErrorMargin = 2;

// Cells of working state that ErrorDiffuse needs for a picture `width` wide.
uint64_t ErrorStateCells(int32_t width);

// Adds `amount` to cell c of the row `below` rows under the current one.
inline void update_pixel(ErrorRows& carried, int32_t below, int32_t c, int32_t amount) {
  carried.row[below][c] += amount;
}

// The shares of an error `e` for the weights 5, 4, 3 and 2 in 32nds,
// truncated toward zero.
struct ErrorShares {
  int32_t s5, s4, s3, s2;
};
constexpr ErrorShares SharesOf(int32_t e) {
  return {(5 * e) / 32, (4 * e) / 32, (3 * e) / 32, (2 * e) / 32};
}

// Hands the shares of the error `e` of the current row's pixel c to its ten
// later neighbours (weights 5 3 / 2 4 3 4 2 / 2 3 2 in 32nds, truncated toward
// zero); shares left or right of the picture land in the margins. This is the
// rule for one pixel; ErrorDiffuse applies it with the shares on their way
// held in registers.
inline void spread_error(ErrorRows& carried, int32_t c, int32_t e) {
  const ErrorShares s = SharesOf(e);
  update_pixel(carried, 0, c + 1, s.s5);
  update_pixel(carried, 0, c + 2, s.s3);
  update_pixel(carried, 1, c, s.s3);
  update_pixel(carried, 1, c + 1, s.s4);
  update_pixel(carried, 1, c + 2, s.s2);
  update_pixel(carried, 1, c - 1, s.s4);
  update_pixel(carried, 1, c - 2, s.s2);
  update_pixel(carried, 2, c, s.s3);
  update_pixel(carried, 2, c + 1, s.s2);
  update_pixel(carried, 2, c - 1, s.s2);
}

// Diffuses the picture, `width` a multiple of 8, rows top to bottom, each left
// to right, setting the dot of every pixel that ends black in `bits` (width / 8
// bytes a row). Uses `state`, ErrorStateCells(width) cells, for the carried
// errors; shares for rows below the last are dropped.
void ErrorDiffuse(const uint8_t* gray, int32_t width, int32_t rows, int32_t* state, uint8_t* bits);

}  // namespace kestrel
