// The shift of the packed page on the paper: the job's offsets plus half of
// what the page is narrower than the paper, in whole bytes across and whole
// rows down. A page narrower than the paper that moves right is widened to the
// paper first, so that its dots are not pushed off its own right edge.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/page_memory.h"
#include "image/image.h"

namespace kestrel {
namespace {

// Copies one row of `width` bytes moved `across` bytes to the right (left when
// negative); the bytes it leaves are not touched. |across| < width.
void ShiftRow(const uint8_t* from, uint8_t* to, int64_t width, int64_t across) {
  if (across >= 0)
    std::copy_n(from, width - across, to + across);
  else
    std::copy_n(from - across, width + across, to);
}

// Copies each row of a page narrower than the paper to the left of a blank
// page `width_mm` bytes wide, so that a shift to the right moves its dots onto
// the paper instead of past the page's own edge. False, the page unchanged,
// when the wide page cannot be had.
bool WidenToPaper(BitPage& bits, int32_t width_mm, const JobContext& job) {
  BitPage wide = BitPage::AllocateBlank(width_mm, bits.rows(), BufferKind::WidenedPage, job);
  if (!wide) return false;
  for (int32_t r = 0; r < bits.rows(); ++r)
    std::copy_n(bits.row(r), bits.line_bytes(), wide.row(r));
  bits = std::move(wide);
  return true;
}

}  // namespace

PaperOffset PaperOffsetOf(const DocSettings& page, int32_t line_bytes) {
  const int64_t centring = (int64_t{page.width_mm} - line_bytes) * 4;
  return {low16(int32_t(low16(page.horizontal * 8) + centring)), low16(page.vertical * 8)};
}

void ApplyPaperOffset(BitPage& bits, const DocSettings& page, const JobContext& job) {
  const int32_t rows = bits.rows();
  const int32_t line_bytes = bits.line_bytes();
  const PaperOffset dots = PaperOffsetOf(page, line_bytes);
  const int32_t byte_shift = dots.across / 8;
  // A page that moves right is first made as wide as the paper; on a paper
  // wider than the printer's widest roll the page stays as it is.
  if (byte_shift > 0 && line_bytes < page.width_mm && page.width_mm <= kWidestPaperMm && rows > 0 &&
      !WidenToPaper(bits, page.width_mm, job))
    return;
  if (dots.across != 0 || dots.down != 0) SetPaperOffset(bits, 0, byte_shift, dots.down, job);
}

void SetPaperOffset(BitPage& page, uint8_t fill, int32_t byte_shift, int32_t row_shift,
                    const JobContext& job) {
  const int32_t line_bytes = page.line_bytes();
  const int32_t rows = page.rows();
  if (byte_shift == 0 && row_shift == 0) return;
  if (line_bytes <= 0 || rows <= 0) return;
  BitPage shifted = BitPage::Allocate(line_bytes, rows, BufferKind::OffsetCopy, job);
  if (!shifted) return;
  // A shift of the whole width or height or more is ignored in that direction.
  const int64_t across = std::abs(int64_t{byte_shift}) < line_bytes ? byte_shift : 0;
  const int32_t down = std::abs(int64_t{row_shift}) < rows ? row_shift : 0;

  std::fill_n(shifted.data(), shifted.bytes(), fill);
  for (int32_t k = std::max(0, down); k < std::min(rows, rows + down); ++k)
    ShiftRow(page.row(k - down), shifted.row(k), line_bytes, across);
  page = std::move(shifted);
}

}  // namespace kestrel
