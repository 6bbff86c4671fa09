// Halftoning: turns the grey picture (one byte per pixel, 0 black) into the
// packed page (one bit per dot, set bit printed, most significant bit left).
#pragma once

#include <cstdint>

namespace kestrel {

inline constexpr uint8_t bitToByte[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
extern const uint8_t Floyd8x8_disperse[64];
extern const uint8_t Floyd8x8_cluster[64];

// Sets the dots of `gray` (line_bytes x 8 pixels by rows) into the zeroed
// `bits` (line_bytes x rows bytes) by halftone mode: 0 and 1 thresholds, 2 and
// 3 ordered dithers, 4 error diffusion, any other mode as 1. Returns false
// only when mode 4 could not get its working state; the page is then
// converted by the dispersed dither (mode 2) instead.
bool Gray2Bytes(uint8_t* gray, uint8_t* bits, int32_t line_bytes, int32_t rows, int32_t mode);

// Sets the dots of `rows` rows by a mode other than 4, the rows being rows
// first_row on of a picture line_bytes x 8 pixels wide: the dither matrices
// stay anchored at the picture's top-left pixel.
void HalftoneRows(const uint8_t* gray, uint8_t* bits, int32_t line_bytes, int32_t first_row,
                  int32_t rows, int32_t mode);

// Mode 4 (error diffusion with gamma pre-correction), on a picture `width`
// pixels wide. Rewrites `gray`. Returns false, with `bits` untouched, when
// its working state cannot be allocated.
bool BitmapErrorDiffuse(uint8_t* gray, int32_t width, int32_t rows, uint8_t* bits);

}  // namespace kestrel
