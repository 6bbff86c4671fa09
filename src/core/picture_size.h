// The size of a page's grey picture, worked out once from its raster and
// checked against the page bound.
#pragma once

#include <cstdint>
#include <optional>

#include "core/page_memory.h"

namespace kestrel {

// A grey picture's size: line_bytes x 8 pixels wide (line_bytes is also the
// packed page's bytes a row) and rows high.
struct PictureSize {
  int32_t line_bytes = 0;
  int32_t rows = 0;
};

// The picture for a raster of `width` pixels by `height` rows: the width
// rounded up to whole bytes of dots, the height to a multiple of 8 rows.
// Nothing when the picture would be beyond the page bound.
inline std::optional<PictureSize> PictureSizeFor(uint64_t width, uint64_t height) {
  const uint64_t pixels_wide = (width + 7) / 8 * 8;
  const uint64_t rows = (height + 7) / 8 * 8;
  if (pixels_wide > kMaxPagePixels || rows > kMaxPagePixels || pixels_wide * rows > kMaxPagePixels)
    return std::nullopt;
  return PictureSize{static_cast<int32_t>(pixels_wide / 8), static_cast<int32_t>(rows)};
}

// Pixels of a grey picture line_bytes x 8 wide and rows high, or 0 when a
// size is not positive or the picture is beyond the page bound (the page
// memory never hands out such a picture). Below the bound every pixel index
// and pixel width fits in 32 bits.
inline uint64_t GrayPixels(int32_t line_bytes, int32_t rows) {
  if (line_bytes <= 0 || rows <= 0) return 0;
  const uint64_t pixels = uint64_t(line_bytes) * 8 * uint64_t(rows);
  return pixels <= kMaxPagePixels ? pixels : 0;
}

}  // namespace kestrel
