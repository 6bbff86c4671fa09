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

// Adds `amount` to cell (r, c) of the width x rows grid; does nothing for a
// cell outside it.
void update_pixel(int32_t* grid, int32_t r, int32_t c, int32_t width, int32_t rows,
                  int32_t amount);

// Hands the shares of the error `e` of cell (r, c) to its ten later
// neighbours (weights 5 3 / 2 4 3 4 2 / 2 3 2 in 32nds, truncated toward
// zero); shares that fall outside the grid are dropped.
void spread_error(int32_t* grid, int32_t r, int32_t c, int32_t width, int32_t rows, int32_t e);

// Copies the picture into `grid` and diffuses it, rows top to bottom, each
// left to right; afterwards every cell is 0 (dot) or 255.
void ErrorDiffuse(const uint8_t* gray, int32_t width, int32_t rows, int32_t* grid);

}  // namespace kestrel
