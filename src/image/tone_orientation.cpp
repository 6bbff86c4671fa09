// Negative, mirror and the half and quarter turns of the grey picture.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "core/page_memory.h"
#include "core/pixel_words.h"
#include "image/image.h"

namespace kestrel {
namespace {

// Eight rows of eight pixels: row j in w[j], its pixel k in byte k.
struct Block8 {
  uint64_t w[8];
};

// The block whose row j starts at first + j * step; written out, so that
// the rows stay in registers.
inline Block8 LoadBlock(const uint8_t* first, ptrdiff_t step) {
  return {{Load8(first), Load8(first + step), Load8(first + 2 * step), Load8(first + 3 * step),
           Load8(first + 4 * step), Load8(first + 5 * step), Load8(first + 6 * step),
           Load8(first + 7 * step)}};
}

inline void StoreBlock(uint8_t* first, ptrdiff_t step, const Block8& b) {
  for (ptrdiff_t j = 0; j < 8; ++j) Store8(first + j * step, b.w[j]);
}

// Swaps the blocks of `shift` bits that `mask` picks in b with the blocks
// just above them in a.
inline void SwapBlocks(uint64_t& a, uint64_t& b, int shift, uint64_t mask) {
  const uint64_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// Pixel k of row j becomes pixel j of row k. Three rounds swap ever larger
// blocks across the diagonal.
inline Block8 Transpose(Block8 b) {
  constexpr uint64_t kBytes = 0x00FF00FF00FF00FFu, kPairs = 0x0000FFFF0000FFFFu,
                     kQuads = 0x00000000FFFFFFFFu;
  uint64_t(&w)[8] = b.w;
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
  return b;
}

// The eight pixels of a word in the opposite order.
inline uint64_t ReverseBytes(uint64_t x) {
  x = (x & 0x00FF00FF00FF00FFu) << 8 | ((x >> 8) & 0x00FF00FF00FF00FFu);
  x = (x & 0x0000FFFF0000FFFFu) << 16 | ((x >> 16) & 0x0000FFFF0000FFFFu);
  return x << 32 | x >> 32;
}

// Reverses the `count` pixels at p (a multiple of 8), a word from each end
// at a time.
void ReverseRun(uint8_t* p, size_t count) {
  uint8_t* low = p;
  uint8_t* high = p + count - 8;
  for (; low < high; low += 8, high -= 8) {
    const uint64_t a = Load8(low), b = Load8(high);
    Store8(low, ReverseBytes(b));
    Store8(high, ReverseBytes(a));
  }
  if (low == high) Store8(low, ReverseBytes(Load8(low)));
}

enum class Turn { Clockwise, CounterClockwise };

// Rebuilds the picture turned a quarter into a new buffer, eight rows of
// eight pixels at a time. Clockwise, the block of old rows r..r+7 and
// columns c..c+7, taken bottom row first and transposed, gives the new rows
// c..c+7 at columns H-8-r..H-1-r; counter-clockwise, taken top row first, the
// new rows W-1-c down to W-8-c at columns r..r+7. The old height becomes the
// new width, so it must be a whole number of bytes.
void QuarterTurn(GrayPage& picture, Turn turn, const JobContext& job) {
  const int32_t line_bytes = picture.line_bytes();
  const int32_t rows = picture.rows();
  if (picture.pixels() == 0 || rows % 8 != 0) return;
  GrayPage turned = GrayPage::Allocate(rows / 8, line_bytes * 8, BufferKind::RotateCopy, job);
  if (!turned) return;
  const ptrdiff_t width = ptrdiff_t(line_bytes) * 8;
  const ptrdiff_t height = rows;
  const bool clockwise = turn == Turn::Clockwise;
  const uint8_t* gray = picture.data();
  // Bands of 128 old rows: one pass over a band's columns fills two whole
  // cache lines of each new row, while the band's old rows stay in the cache.
  constexpr ptrdiff_t kBand = 128;
  for (ptrdiff_t band = 0; band < height; band += kBand) {
    const ptrdiff_t band_end = std::min(height, band + kBand);
    for (ptrdiff_t c = 0; c < width; c += 8) {
      for (ptrdiff_t r = band; r < band_end; r += 8) {
        const uint8_t* from = gray + (clockwise ? r + 7 : r) * width + c;
        uint8_t* to = turned.data() +
                      (clockwise ? c * height + (height - 8 - r) : (width - 1 - c) * height + r);
        StoreBlock(to, clockwise ? height : -height,
                   Transpose(LoadBlock(from, clockwise ? -width : width)));
      }
    }
  }
  picture = std::move(turned);
}

}  // namespace

void Negative(GrayPage& picture) {
  uint8_t* gray = picture.data();
  const uint64_t pixels = picture.pixels();
  std::transform(gray, gray + pixels, gray, [](uint8_t v) { return uint8_t(255 - v); });
}

void Mirror(GrayPage& picture) {
  if (picture.pixels() == 0) return;
  const size_t width = size_t(picture.width());
  for (int32_t r = 0; r < picture.rows(); ++r) ReverseRun(picture.row(r), width);
}

// Reversing the whole buffer takes pixel (r, c) to (rows - 1 - r, W - 1 - c).
void Rotate180(GrayPage& picture) {
  const uint64_t pixels = picture.pixels();
  if (pixels > 0) ReverseRun(picture.data(), pixels);
}

void Rotate90(GrayPage& picture, const JobContext& job) {
  QuarterTurn(picture, Turn::Clockwise, job);
}

void Rotate270(GrayPage& picture, const JobContext& job) {
  QuarterTurn(picture, Turn::CounterClockwise, job);
}

}  // namespace kestrel
