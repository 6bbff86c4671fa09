// Size checks shared by the grey picture transforms.
#pragma once

#include <cstdint>

#include "filter/page_memory.h"

namespace kestrel {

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
