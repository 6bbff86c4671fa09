// Halftone mode 4: the page is lightened or darkened by a gamma chosen from
// its mean grey, then error-diffused into dots.
#include "halftone/error_diffusion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/job_context.h"
#include "core/page_memory.h"
#include "core/pixel_words.h"
#include "halftone/halftone.h"

namespace kestrel {

namespace {

constexpr uint64_t kByteLows = 0x0101010101010101u;

// Whether the eight bytes at p are all white.
bool White8(const uint8_t* p) { return Load8(p) == ~uint64_t{0}; }

// Whether the eight bytes at p are all the same grey.
bool Uniform8(const uint8_t* p) {
  const uint64_t word = Load8(p);
  return word == (word & 0xFF) * kByteLows;
}

// The mean's single-precision running sum is followed exactly in integers.
// Every float sum of whole greys is a whole number; below 2^24 the floats hold
// every one, and from 2^k to 2^(k+1) (k >= 24) they lie 2^(k-23) apart. From
// 2^32 on they lie 512 apart, so adding a grey (at most 255, under half of
// that) leaves the sum as it is: the rest of the page cannot change it.
constexpr uint64_t kExactBelow = uint64_t{1} << 24;
constexpr uint64_t kSettled = uint64_t{1} << 32;

// The floats around a sum: 2^shift apart from the sum up to `top`.
struct Binade {
  uint32_t shift;
  uint64_t top;
};

// The binade of a sum below kSettled.
Binade BinadeOf(uint64_t sum) {
  if (sum < kExactBelow) return {0, kExactBelow};
  const auto k = static_cast<uint32_t>(std::bit_width(sum) - 1);  // 2^k <= sum < 2^(k+1)
  return {k - 23, uint64_t{2} << k};
}

// One float addition of a grey, in steps of the binade: the sum n (in steps)
// becomes (n + add) & keep. `add` rounds the grey to whole steps, half a step
// up; at a tie, float rounding goes to the even step instead, which `keep`
// gives by clearing the odd one.
struct Step {
  uint32_t add;
  uint32_t keep;
};
using Steps = std::array<Step, 256>;

// The step of every grey in a binade whose floats lie 2^shift apart.
Steps StepsFor(uint32_t shift) {
  Steps steps;
  for (uint32_t v = 0; v < 256; ++v) {
    if (shift == 0) {
      steps[v] = {v, ~0u};  // every whole number is a float: no rounding
      continue;
    }
    const uint32_t half = 1u << (shift - 1);
    const bool tie = (v & ((1u << shift) - 1)) == half;
    steps[v] = {(v + half) >> shift, tie ? ~1u : ~0u};
  }
  return steps;
}

// The float sum after adding `count` greys one at a time, in a binade that
// none of the sums on the way leaves.
uint64_t AddWithinBinade(uint64_t sum, const uint8_t* gray, uint64_t count, uint32_t shift,
                         const Steps& steps) {
  const auto add = [&steps](uint32_t n, uint8_t v) { return (n + steps[v].add) & steps[v].keep; };
  uint32_t n = static_cast<uint32_t>(sum >> shift);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (Uniform8(gray + i)) {
      // Eight equal greys: after the first, a tie has left n even, so each
      // of the other seven adds its steps rounded down to even.
      const Step s = steps[gray[i]];
      n = add(n, gray[i]) + 7 * (s.add & s.keep);
      continue;
    }
    for (uint64_t k = i; k < i + 8; ++k) n = add(n, gray[k]);
  }
  for (; i < count; ++i) n = add(n, gray[i]);
  return uint64_t{n} << shift;
}

// The single-precision sum of `count` grey values added one at a time in
// index order, every rounding of the running sum included.
float RunningSum(const uint8_t* gray, uint64_t count) {
  uint64_t sum = 0;  // always a float's value
  uint64_t i = 0;
  while (i < count && sum < kSettled) {
    const Binade binade = BinadeOf(sum);
    const Steps steps = StepsFor(binade.shift);
    // A float addition of a grey moves the sum by at most 256, so this many
    // additions stay inside the binade.
    for (uint64_t n; (n = std::min(count - i, (binade.top - sum) / 256)) > 0; i += n) {
      sum = AddWithinBinade(sum, gray + i, n, binade.shift, steps);
    }
    // Within 256 of the top, the additions that cross it are made as floats.
    for (; i < count && sum < binade.top && binade.top - sum < 256; ++i) {
      sum = static_cast<uint64_t>(static_cast<float>(sum) + static_cast<float>(gray[i]));
    }
  }
  return static_cast<float>(sum);
}

// The pre-correction of every grey for one exponent.
using Correction = std::array<uint8_t, 256>;

Correction CorrectionFor(float exponent) {
  // The result depends on the grey value alone, so powf runs once per value.
  Correction corrected;
  for (int v = 0; v < 256; ++v) {
    corrected[size_t(v)] =
        static_cast<uint8_t>(std::pow(static_cast<float>(v) / 255.0f, exponent) * 255.0f);
  }
  return corrected;
}

// Replaces each of `count` greys by its correction.
void Correct(uint8_t* gray, uint64_t count, const Correction& corrected) {
  // White maps to white (1 to any power is 1), so runs of it are passed over.
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (White8(gray + i)) continue;
    for (uint64_t k = i; k < i + 8; ++k) gray[k] = corrected[gray[k]];
  }
  for (; i < count; ++i) gray[i] = corrected[gray[i]];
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
  Correct(gray, uint64_t(width) * uint64_t(rows), CorrectionFor(exponent));
}

namespace {

// What a pixel whose value is v once its carried errors are in comes to: its
// dot and the shares of its error, looked up so that the diffusion's loop has
// no branch. Every error stays within -127..127: a pixel is carried at most
// 30/32 of 127 (under 120) either way, so v lies in -119..374. The table
// spans -160..415, room for v less the 5/32 last carried to it (at most 19
// either way); eight bytes an entry make its address one scaled index.
struct alignas(8) Outcome {
  int8_t s5, s4, s3, s2;
  uint8_t black;
};
constexpr int32_t kLowestValue = -160;
constexpr size_t kValues = 576;

constexpr std::array<Outcome, kValues> MakeOutcomes() {
  std::array<Outcome, kValues> outcomes{};
  for (size_t i = 0; i < kValues; ++i) {
    const int32_t v = int32_t(i) + kLowestValue;
    const bool black = v <= 127;
    const ErrorShares s = SharesOf(black ? v : v - 255);
    outcomes[i] = {int8_t(s.s5), int8_t(s.s4), int8_t(s.s3), int8_t(s.s2), uint8_t(black)};
  }
  return outcomes;
}
constexpr std::array<Outcome, kValues> kOutcomes = MakeOutcomes();

// The outcome of the value v, for v in -160..415.
const Outcome* OutcomeOf(int32_t v) { return &kOutcomes[size_t(v - kLowestValue)]; }

// Hides the value of `p` from the optimizer. Left alone, it adds the index of
// an outcome to the other parts of the value before the table's base; hidden,
// the index is added last, in the address of the load itself, which takes an
// addition off the one dependency from pixel to pixel (a fifth of the time of
// a row that is all grey).
const Outcome* Opaque(const Outcome* p) {
  asm("" : "+r"(p));
  return p;
}

// The shares of the pixels just settled that have yet to reach their cells,
// kept in registers while a row is diffused, c being the next pixel to
// settle: from the left, the 5/32 of pixel c - 1 and the 3/32 of c - 2 for c
// and the 3/32 of c - 1 for c + 1; `below` for the cells c - 2 .. c + 1 of the
// next row and `twice` for c - 1 and c of the row after.
struct Pending {
  int32_t left5 = 0, left3 = 0, next3 = 0;
  int32_t below0 = 0, below1 = 0, below2 = 0, below3 = 0;
  int32_t twice0 = 0, twice1 = 0;
  bool Empty() const {
    return (left5 | left3 | next3 | below0 | below1 | below2 | below3 | twice0 | twice1) == 0;
  }
};

// Settles pixel c of the current row and returns 1 when it ends black. The
// cells of the rows below that no later pixel of this row reaches take their
// shares now; the others stay pending.
inline uint32_t Settle(uint8_t grey, int32_t c, Pending& p, ErrorRows& carried) {
  // The one pixel-to-pixel dependency is the 5/32 of the pixel before: it is
  // added last, inside the table's address.
  const Outcome& o = Opaque(OutcomeOf(grey + carried.row[0][c] + p.left3))[p.left5];
  p.left5 = o.s5;
  p.left3 = p.next3;
  p.next3 = o.s3;
  update_pixel(carried, 1, c - 2, p.below0 + o.s2);
  p.below0 = p.below1 + o.s4;
  p.below1 = p.below2 + o.s3;
  p.below2 = p.below3 + o.s4;
  p.below3 = o.s2;
  update_pixel(carried, 2, c - 1, p.twice0 + o.s2);
  p.twice0 = p.twice1 + o.s3;
  p.twice1 = o.s2;
  return o.black;
}

// Whether each of the eight pixels of `word` is black or white (0 or 255).
bool BlackOrWhite8(uint64_t word) { return word == ((word >> 7) & kByteLows) * 0xFF; }

// The packed dots of eight pixels that are each black or white.
uint8_t DotsOfBlackOrWhite8(uint64_t word) { return PackDots8((~word >> 7) & kByteLows); }

// Whether eight pixels that are each black or white settle with no error and
// carry nothing on: nothing reaches them, from above or from the left.
inline bool Silent8(const int32_t* carried, const Pending& p) {
  int32_t any = 0;
  for (int32_t k = 0; k < 8; ++k) any |= carried[k];
  return any == 0 && p.Empty();
}

// A row's greys as they are.
struct Unchanged {
  const uint8_t* line;
  uint8_t Take(int32_t c) const { return line[c]; }
};

// A row's greys through the pre-correction, which is written back in place.
struct Corrected {
  uint8_t* line;
  const Correction& correct;
  uint8_t Take(int32_t c) const { return line[c] = correct[line[c]]; }
};

// Diffuses one row of `width` pixels (a multiple of 8), setting the dots of
// its black pixels in `out`; the shares for the rows below go to `rows`.
// The pre-correction maps white to white and black to black, so a block that
// stays silent needs none.
template <typename Greys>
void DiffuseRow(Greys greys, int32_t width, const ErrorRows& rows, uint8_t* out) {
  ErrorRows carried = rows;  // its row pointers stay in registers
  const uint8_t* const line = greys.line;
  Pending p;
  for (int32_t c = 0; c < width; c += 8) {
    const uint64_t word = Load8(line + c);
    if (BlackOrWhite8(word) && Silent8(carried.row[0] + c, p)) {
      out[c / 8] |= DotsOfBlackOrWhite8(word);
      continue;
    }
    uint32_t dots = 0;
    // Unrolled, the pending shares pass from register to register by renaming.
#pragma GCC unroll 8
    for (int32_t k = c; k < c + 8; ++k) dots = (dots << 1) | Settle(greys.Take(k), k, p, carried);
    out[c / 8] |= static_cast<uint8_t>(dots);
  }
  // The pending shares right of the picture are dropped.
  update_pixel(carried, 1, width - 2, p.below0);
  update_pixel(carried, 1, width - 1, p.below1);
  update_pixel(carried, 2, width - 1, p.twice0);
}

// Diffuses `rows` rows of `width` pixels, taking row r's greys from greys_of(r).
template <typename GreysOf>
void DiffuseRows(int32_t width, int32_t rows, int32_t* state, uint8_t* bits, GreysOf greys_of) {
  const size_t stride = size_t(width) + 2 * kErrorMargin;
  std::fill_n(state, 3 * stride, 0);
  ErrorRows carried{
      {state + kErrorMargin, state + stride + kErrorMargin, state + 2 * stride + kErrorMargin}};
  const size_t row_bytes = size_t(width) / 8;
  for (int32_t r = 0; r < rows; ++r) {
    DiffuseRow(greys_of(r), width, carried, bits + size_t(r) * row_bytes);
    // The finished row's cells, emptied, carry to the row two below the next.
    int32_t* finished = carried.row[0] - kErrorMargin;
    std::fill_n(finished, stride, 0);
    carried = {{carried.row[1], carried.row[2], finished + kErrorMargin}};
  }
}

}  // namespace

uint64_t ErrorStateCells(int32_t width) { return 3 * (uint64_t(width) + 2 * kErrorMargin); }

void ErrorDiffuse(const uint8_t* gray, int32_t width, int32_t rows, int32_t* state, uint8_t* bits) {
  DiffuseRows(width, rows, state, bits,
              [gray, width](int32_t r) { return Unchanged{gray + size_t(r) * size_t(width)}; });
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
  const float exponent = 1.0f / calc_gamma(calc_avg(gray, width, rows));
  if (exponent == 1.0f) {
    ErrorDiffuse(gray, width, rows, state.get(), bits);
    return true;
  }
  // The pre-correction is made as the diffusion reads each row, while the
  // row is in the cache.
  const Correction correct = CorrectionFor(exponent);
  DiffuseRows(width, rows, state.get(), bits,
              [&](int32_t r) { return Corrected{gray + size_t(r) * size_t(width), correct}; });
  return true;
}

}  // namespace kestrel
