// Halftone mode 4: the page is lightened or darkened by a gamma chosen from
// its mean grey, then error-diffused into dots.
#include "halftone/error_diffusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/job_context.h"
#include "core/page_memory.h"
#include "halftone/halftone.h"

namespace kestrel {

namespace {

// The single-precision sum of `count` grey values added one at a time in
// index order, every rounding of the running sum included. Below 2^24 every
// partial sum is a whole number that a float holds exactly, so blocks are
// summed as integers as long as the sum stays there. From 2^32 on, the floats
// lie 512 apart, so adding a grey (at most 255, under half of that) leaves
// the sum as it is: the rest of the page cannot change it.
float RunningSum(const uint8_t* gray, uint64_t count) {
  constexpr uint64_t kExact = uint64_t{1} << 24;
  constexpr float kSettled = 4294967296.0f;  // 2^32
  constexpr uint64_t kBlock = 256;
  uint64_t exact = 0;
  uint64_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    uint32_t block = 0;
    for (uint64_t k = 0; k < kBlock; ++k) block += gray[i + k];
    if (exact + block > kExact) break;
    exact += block;
  }
  float sum = static_cast<float>(exact);
  for (; i < count && sum < kSettled; ++i) sum += static_cast<float>(gray[i]);
  return sum;
}

// Whether the eight bytes at p are all white.
bool White8(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word == ~uint64_t{0};
}

}  // namespace

float calc_avg(const uint8_t* gray, int32_t width, int32_t rows) {
  const uint64_t count = uint64_t(width) * uint64_t(rows);
  return RunningSum(gray, count) / static_cast<float>(count);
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
  // White maps to white (1 to any power is 1), so runs of it are passed over.
  const uint64_t count = uint64_t(width) * uint64_t(rows);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (White8(gray + i)) continue;
    for (uint64_t k = i; k < i + 8; ++k) gray[k] = corrected[gray[k]];
  }
  for (; i < count; ++i) gray[i] = corrected[gray[i]];
}

// The largest error whose shares all truncate to 0 (5 x 6 / 32 < 1).
constexpr int32_t kSilentError = 6;

namespace {

// Eight cells to which no error has been carried. Eight white pixels on them
// stay white and carry nothing on.
bool NothingCarried8(const int32_t* cells) {
  int32_t any = 0;
  for (int k = 0; k < 8; ++k) any |= cells[k];
  return any == 0;
}

// Settles pixel c of the current row: its dot, and the shares of its error.
void DiffusePixel(const uint8_t* line, ErrorRows& carried, int32_t c, uint8_t* out) {
  const int32_t v = line[c] + carried.row[0][c];
  const bool black = v <= 127;
  if (black) out[c / 8] |= bitToByte[c % 8];
  const int32_t e = black ? v : v - 255;
  // Every share of an error within 6 either way truncates to 0.
  if (e < -kSilentError || e > kSilentError) spread_error(carried, c, e);
}

}  // namespace

uint64_t ErrorStateCells(int32_t width) { return 3 * (uint64_t(width) + 2 * kErrorMargin); }

void ErrorDiffuse(const uint8_t* gray, int32_t width, int32_t rows, int32_t* state, uint8_t* bits) {
  const size_t stride = size_t(width) + 2 * kErrorMargin;
  std::fill_n(state, 3 * stride, 0);
  ErrorRows carried{
      {state + kErrorMargin, state + stride + kErrorMargin, state + 2 * stride + kErrorMargin}};
  const size_t row_bytes = size_t(width) / 8;
  for (size_t r = 0; r < size_t(rows); ++r) {
    const uint8_t* line = gray + r * size_t(width);
    uint8_t* out = bits + r * row_bytes;
    int32_t c = 0;
    for (; c + 8 <= width; c += 8) {
      if (White8(line + c) && NothingCarried8(carried.row[0] + c)) continue;
      for (int32_t k = c; k < c + 8; ++k) DiffusePixel(line, carried, k, out);
    }
    for (; c < width; ++c) DiffusePixel(line, carried, c, out);
    // The finished row's cells, emptied, carry to the row two below the next.
    int32_t* finished = carried.row[0] - kErrorMargin;
    std::fill_n(finished, stride, 0);
    carried = {{carried.row[1], carried.row[2], finished + kErrorMargin}};
  }
}

bool BitmapErrorDiffuse(uint8_t* gray, int32_t width, int32_t rows, uint8_t* bits,
                        const JobContext& job) {
  if (width <= 0 || rows <= 0) return true;
  // Rows of the packed page are width / 8 bytes: a width between whole bytes
  // has no packed row to go to.
  if (width % 8 != 0) return false;
  // No page from the page loop is beyond the bound; one that is, is refused
  // before it is read, like a page without its working state.
  if (uint64_t(width) * uint64_t(rows) > kMaxPagePixels) return false;
  // The state comes first, so that a page it fails for is left as it came.
  auto state = AllocatePage<int32_t>(BufferKind::DiffusionState, ErrorStateCells(width), job);
  if (!state) return false;
  calc_pow(gray, width, rows, 1.0f / calc_gamma(calc_avg(gray, width, rows)));
  ErrorDiffuse(gray, width, rows, state.get(), bits);
  return true;
}

}  // namespace kestrel
