// Blank-margin trimming: finds the content's edges on the chosen sides and
// keeps it with a blank margin around it, in whole bytes of pixels.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/page_memory.h"
#include "core/pixel_words.h"
#include "image/image.h"

namespace kestrel {
namespace {

enum class From { Start, End };

// The first pixel of line[from, to) other than the background (an exact
// match: 254 on white is content), `to` when there is none; and the last,
// `from - 1` when there is none. Blank runs are passed eight pixels a word.
int32_t FirstContent(const uint8_t* line, int32_t from, int32_t to, uint8_t background) {
  const uint64_t blank = 0x0101010101010101u * background;
  int32_t c = from;
  while (c + 8 <= to && Load8(line + c) == blank) c += 8;
  while (c < to && line[c] == background) ++c;
  return c;
}

int32_t LastContent(const uint8_t* line, int32_t from, int32_t to, uint8_t background) {
  const uint64_t blank = 0x0101010101010101u * background;
  int32_t end = to;
  while (end - 8 >= from && Load8(line + end - 8) == blank) end -= 8;
  while (end > from && line[end - 1] == background) --end;
  return end - 1;
}

// The first column, scanning from the left or the right, that holds content;
// -1 when there is none. It is the outermost content column of any row, so
// the rows are read one after the other, each only beyond the outermost
// column found so far.
int32_t ContentColumn(const uint8_t* gray, int32_t width, int32_t height, uint8_t background,
                      From from) {
  int32_t found = -1;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* line = gray + size_t(r) * size_t(width);
    if (from == From::Start) {
      const int32_t limit = found < 0 ? width : found;
      const int32_t c = FirstContent(line, 0, limit, background);
      if (c < limit) found = c;
      if (found == 0) break;
    } else {
      found = std::max(found, LastContent(line, found + 1, width, background));
      if (found == width - 1) break;
    }
  }
  return found;
}

// The first row, scanning from the top or the bottom, that holds content; -1
// when there is none.
int32_t ContentRow(const uint8_t* gray, int32_t width, int32_t height, uint8_t background,
                   From from) {
  for (int32_t n = 0; n < height; ++n) {
    const int32_t r = from == From::Start ? n : height - 1 - n;
    if (FirstContent(gray + size_t(r) * size_t(width), 0, width, background) < width) return r;
  }
  return -1;
}

// The edge `shift` pixels beyond the content line `found`, kept within
// 0..last; `none` when no line holds content.
int32_t Edge(int32_t found, int64_t shift, int32_t last, int32_t none) {
  if (found < 0) return none;
  return int32_t(std::clamp<int64_t>(found + shift, 0, last));
}

int32_t RoundUpTo8(int32_t n) { return (n + 7) / 8 * 8; }

// The log line of the bottom edge before (`point` "in") or after ("out") its
// search.
void LogBottomEdge(const JobContext& job, const char* point, int32_t bottom) {
  WriteLog(job, "Down %s: %d", point, bottom);
}

// Keeps rows top to bottom of `picture`, whole, moved up to its start with
// background rows to a whole byte down: what a trimmed copy would hold, in
// the picture's own buffer.
void KeepRows(GrayPage& picture, int32_t top, int32_t bottom, uint8_t background) {
  const size_t width = size_t(picture.width());
  const int32_t kept = bottom - top + 1;
  const int32_t rows = RoundUpTo8(kept);
  uint8_t* gray = picture.data();
  std::memmove(gray, gray + size_t(top) * width, size_t(kept) * width);
  std::fill(gray + size_t(kept) * width, gray + size_t(rows) * width, background);
  picture.SetSize(picture.line_bytes(), rows);
}

}  // namespace

int32_t GetSavePaperRightDots(const uint8_t* gray, int32_t width, int32_t height,
                              uint8_t background, int32_t margin) {
  const int32_t c = ContentColumn(gray, width, height, background, From::End);
  return Edge(c, margin, width - 1, width - 1);
}

int32_t GetSavePaperDownDots(const uint8_t* gray, int32_t width, int32_t height, uint8_t background,
                             int32_t margin) {
  const int32_t r = ContentRow(gray, width, height, background, From::End);
  return Edge(r, margin, height - 1, height - 1);
}

int32_t GetSavePaperUpDots(const uint8_t* gray, int32_t width, int32_t height, uint8_t background,
                           int32_t margin) {
  const int32_t r = ContentRow(gray, width, height, background, From::Start);
  return Edge(r, -int64_t{margin}, height - 1, 0);
}

int32_t GetSavePaperLeftDots(const uint8_t* gray, int32_t width, int32_t height, uint8_t background,
                             int32_t margin) {
  const int32_t c = ContentColumn(gray, width, height, background, From::Start);
  return Edge(c, -int64_t{margin}, width - 1, 0);
}

void SavePaper(GrayPage& picture, uint8_t background, TrimSides sides, int32_t margin,
               const JobContext& job) {
  if (picture.pixels() == 0 || picture.rows() % 8 != 0) return;
  uint8_t* gray = picture.data();
  const int32_t width = picture.width();
  const int32_t height = picture.rows();
  int32_t left = 0, right = width - 1, top = 0, bottom = height - 1;
  if (sides.has(TrimSide::Right))
    right = GetSavePaperRightDots(gray, width, height, background, margin);
  if (sides.has(TrimSide::Bottom)) {
    LogBottomEdge(job, "in", bottom);
    bottom = GetSavePaperDownDots(gray, width, height, background, margin);
    LogBottomEdge(job, "out", bottom);
  }
  if (sides.has(TrimSide::Top)) top = GetSavePaperUpDots(gray, width, height, background, margin);
  if (sides.has(TrimSide::Left))
    left = GetSavePaperLeftDots(gray, width, height, background, margin);
  if (left == 0 && top == 0 && right == width - 1 && bottom == height - 1) return;
  // Only a negative margin can make the edges cross.
  if (left > right || top > bottom) return;

  if (left == 0 && right == width - 1) {
    KeepRows(picture, top, bottom, background);
    return;
  }
  const int32_t kept_width = right - left + 1;
  GrayPage kept = GrayPage::Allocate(RoundUpTo8(kept_width) / 8, RoundUpTo8(bottom - top + 1),
                                     BufferKind::TrimCopy, job);
  if (!kept) return;
  // Every byte is written once: the kept pixels, then the background up to
  // whole bytes across and down.
  const int32_t new_width = kept.width();
  uint8_t* out = kept.data();
  for (int32_t i = top; i <= bottom; ++i, out += new_width) {
    std::copy_n(gray + size_t(i) * size_t(width) + size_t(left), kept_width, out);
    std::fill(out + kept_width, out + new_width, background);
  }
  std::fill(out, kept.data() + kept.pixels(), background);
  picture = std::move(kept);
}

RowTrim::RowTrim(TrimSides sides, int32_t rows, uint8_t background, int32_t margin)
    : sides_(sides), rows_(rows), background_(background), margin_(std::max(0, margin)) {}

bool RowTrim::Trims() const { return sides_.has(TrimSide::Top) || sides_.has(TrimSide::Bottom); }

RowTrim::Rows RowTrim::Take(const GrayPage& block, int32_t first_row) {
  if (!Trims()) return {0, block.rows(), first_row};
  const uint8_t* gray = block.data();
  const int32_t width = block.width();
  const int32_t last = ContentRow(gray, width, block.rows(), background_, From::End);
  if (last < 0) return {};
  if (first_content_ < 0) {
    first_content_ = first_row + ContentRow(gray, width, block.rows(), background_, From::Start);
    if (sides_.has(TrimSide::Top)) top_ = Edge(first_content_, -int64_t{margin_}, rows_ - 1, 0);
  }
  last_content_ = first_row + last;
  // Only the block in which the top edge falls starts below its first row.
  const int32_t first = std::max(0, top_ - first_row);
  return {first, last + 1 - first, first_row + first - top_};
}

int32_t RowTrim::End(const JobContext& job) const {
  if (!Trims()) return rows_;
  int32_t bottom = rows_ - 1;
  if (sides_.has(TrimSide::Bottom)) {
    LogBottomEdge(job, "in", bottom);
    bottom = Edge(last_content_, margin_, rows_ - 1, rows_ - 1);
    LogBottomEdge(job, "out", bottom);
  }
  return RoundUpTo8(bottom - top_ + 1);
}

}  // namespace kestrel
