// Halftoning: turns the grey picture (one byte per pixel, 0 black) into the
// packed page (one bit per dot, set bit printed, most significant bit left).
#pragma once

#include <cstdint>

#include "core/job_context.h"
#include "core/pages.h"
#include "core/setting_types.h"

namespace kestrel {

inline constexpr uint8_t bitToByte[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
extern const uint8_t Floyd8x8_disperse[64];
extern const uint8_t Floyd8x8_cluster[64];

// The packed byte of eight pixels whose dots are the bits 8k of `dots` (pixel
// k; its other bits 0), pixel 0 in the most significant bit: the multiplier
// moves bit 8k to bit 63 - k.
inline uint8_t PackDots8(uint64_t dots) {
  return static_cast<uint8_t>((dots * 0x8040201008040201u) >> 56);
}

// Sets the dots of the picture into the zeroed packed page of the same size
// by the halftone mode. Returns false only when error diffusion could not get
// its working state; the page is then converted by kDiffusionFallback
// instead. A packed page of another size gets no dots.
bool Gray2Bytes(GrayPage& picture, BitPage& bits, HalftoneMode mode, const JobContext& job);

// Sets the dots of `block` into the packed page's rows from first_row on, the
// block being those rows of the page: the dither matrices stay anchored at the
// page's top-left pixel. Error diffusion needs the whole page and is not done
// here (a block gets LightThreshold). A block that is not as wide as the page,
// or reaches below it, gets no dots.
void HalftoneRows(const GrayPage& block, BitPage& bits, int32_t first_row, HalftoneMode mode);

// Mode 4 (error diffusion with gamma pre-correction), on a picture `width`
// pixels wide. Rewrites `gray`. Returns false, with `bits` untouched, when
// its working state cannot be allocated.
bool BitmapErrorDiffuse(uint8_t* gray, int32_t width, int32_t rows, uint8_t* bits,
                        const JobContext& job);

}  // namespace kestrel
