// Negative, mirror and the half and quarter turns of the grey picture.
#include <algorithm>

#include "filter/page_memory.h"
#include "image/image.h"
#include "image/picture_size.h"
#include "image/pixel_words.h"

namespace kestrel {
namespace {

// Swaps the blocks of `shift` bits that `mask` picks in b with the blocks
// just above them in a.
inline void SwapBlocks(uint64_t& a, uint64_t& b, int shift, uint64_t mask) {
  const uint64_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// Transposes eight rows of eight pixels: byte k of word j moves to byte j of
// word k. Three rounds swap ever larger blocks across the diagonal.
inline void Transpose8x8(uint64_t (&w)[8]) {
  constexpr uint64_t kBytes = 0x00FF00FF00FF00FFu, kPairs = 0x0000FFFF0000FFFFu,
                     kQuads = 0x00000000FFFFFFFFu;
  SwapBlocks(w[0], w[1], 8, kBytes);
  SwapBlocks(w[2], w[3], 8, kBytes);
  SwapBlocks(w[4], w[5], 8, kBytes);
  SwapBlocks(w[6], w[7], 8, kBytes);
  SwapBlocks(w[0], w[2], 16, kPairs);
  SwapBlocks(w[1], w[3], 16, kPairs);
  SwapBlocks(w[4], w[6], 16, kPairs);
  SwapBlocks(w[5], w[7], 16, kPairs);
  SwapBlocks(w[0], w[4], 32, kQuads);
  SwapBlocks(w[1], w[5], 32, kQuads);
  SwapBlocks(w[2], w[6], 32, kQuads);
  SwapBlocks(w[3], w[7], 32, kQuads);
}

enum class Turn { Clockwise, CounterClockwise };

// Rebuilds the picture turned a quarter into a working copy, eight rows of
// eight pixels at a time: clockwise the old rows r..r+7 become the new
// columns H-8-r..H-1-r (the lowest row leftmost), counter-clockwise the new
// columns r..r+7 with the old right column on top. The old height becomes the
// new width, so it must be a whole number of bytes.
template <Turn turn>
void QuarterTurn(uint8_t* gray, int32_t& line_bytes, int32_t& rows) {
  const uint64_t pixels = GrayPixels(line_bytes, rows);
  if (pixels == 0 || rows % 8 != 0) return;
  auto turned = AllocatePage<uint8_t>(BufferKind::RotateCopy, pixels);
  if (!turned) return;
  const size_t width = size_t(line_bytes) * 8;
  const size_t height = size_t(rows);
  uint64_t w[8];
  for (size_t r = 0; r < height; r += 8) {
    for (size_t c = 0; c < width; c += 8) {
      for (size_t j = 0; j < 8; ++j) {
        const size_t from = turn == Turn::Clockwise ? r + 7 - j : r + j;
        w[j] = Load8(gray + from * width + c);
      }
      Transpose8x8(w);
      for (size_t k = 0; k < 8; ++k) {
        uint8_t* to = turn == Turn::Clockwise ? turned.get() + (c + k) * height + (height - 8 - r)
                                              : turned.get() + (width - 1 - c - k) * height + r;
        Store8(to, w[k]);
      }
    }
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
  QuarterTurn<Turn::Clockwise>(gray, line_bytes, rows);
}

void Rotate270(uint8_t* gray, int32_t& line_bytes, int32_t& rows) {
  QuarterTurn<Turn::CounterClockwise>(gray, line_bytes, rows);
}

}  // namespace kestrel
