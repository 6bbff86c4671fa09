// Negative, mirror and the half and quarter turns of the grey picture.
#include <algorithm>

#include "filter/page_memory.h"
#include "image/image.h"
#include "image/picture_size.h"

namespace kestrel {
namespace {

// Rebuilds the picture turned a quarter: new pixel (r, c) of the turned
// picture (old height wide, old width high) is the old pixel at
// old_index(r, c, width, height). The turn needs the old height to be a whole
// number of bytes, since it becomes the new width.
template <typename OldIndex>
void QuarterTurn(uint8_t* gray, int32_t& line_bytes, int32_t& rows, OldIndex old_index) {
  const uint64_t pixels = GrayPixels(line_bytes, rows);
  if (pixels == 0 || rows % 8 != 0) return;
  auto turned = AllocatePage<uint8_t>(BufferKind::RotateCopy, pixels);
  if (!turned) return;
  const size_t width = size_t(line_bytes) * 8;
  const size_t height = size_t(rows);
  for (size_t r = 0; r < width; ++r) {
    uint8_t* out = turned.get() + r * height;
    for (size_t c = 0; c < height; ++c) out[c] = gray[old_index(r, c, width, height)];
  }
  std::copy_n(turned.get(), pixels, gray);
  line_bytes = rows / 8;
  rows = int32_t(width);
}

}  // namespace

void Negative(uint8_t* gray, int32_t line_bytes, int32_t rows) {
  const uint64_t pixels = GrayPixels(line_bytes, rows);
  std::transform(gray, gray + pixels, gray, [](uint8_t v) { return uint8_t(255 - v); });
}

void Mirror(uint8_t* gray, int32_t line_bytes, int32_t rows) {
  if (GrayPixels(line_bytes, rows) == 0) return;
  const size_t width = size_t(line_bytes) * 8;
  for (size_t r = 0; r < size_t(rows); ++r) std::reverse(gray + r * width, gray + (r + 1) * width);
}

// Reversing the whole buffer takes pixel (r, c) to (rows - 1 - r, W - 1 - c).
void Rotate180(uint8_t* gray, int32_t line_bytes, int32_t rows) {
  const uint64_t pixels = GrayPixels(line_bytes, rows);
  std::reverse(gray, gray + pixels);
}

void Rotate90(uint8_t* gray, int32_t& line_bytes, int32_t& rows) {
  QuarterTurn(gray, line_bytes, rows, [](size_t r, size_t c, size_t width, size_t height) {
    return (height - 1 - c) * width + r;
  });
}

void Rotate270(uint8_t* gray, int32_t& line_bytes, int32_t& rows) {
  QuarterTurn(gray, line_bytes, rows,
              [](size_t r, size_t c, size_t width, size_t) { return c * width + (width - 1 - r); });
}

}  // namespace kestrel
