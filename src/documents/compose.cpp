#include "documents/compose.h"

#include <algorithm>
#include <cstring>

#include "core/job_context.h"

namespace kestrel::documents {
namespace {

struct Span {
  int32_t from;
  int32_t to;  // exclusive
};

// Spans of `source` pixels under each of `count` page pixels starting at
// `first` of a content `size` pixels long: the pixels the page pixel's area
// covers, or the one under its centre when the content is enlarged.
std::unique_ptr<Span[]> Spans(int64_t first, int32_t count, int64_t size, int64_t source) {
  // The plain form of new would throw when memory runs out; this one gives null, which
  // ComposeImage turns into false.
  std::unique_ptr<Span[]> spans(new (std::nothrow) Span[size_t(std::max(count, 1))]);
  if (!spans) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t u = first + i;
    // Each span ends where the next begins, so shrinking skips and repeats no pixel: 10 source
    // pixels on 4 page pixels give [0,2), [2,5), [5,7), [7,10).
    int64_t from = u * source / size;
    int64_t to = (u + 1) * source / size;
    // Enlarging can leave a span empty. With 2 source pixels on 4, u = 2 gives from = to = 1, and
    // its centre 5 * 2 / 8 picks pixel 1.
    if (to <= from) {
      from = std::min((2 * u + 1) * source / (2 * size), source - 1);
      to = from + 1;
    }
    spans[size_t(i)] = Span{int32_t(from), int32_t(to)};
  }
  return spans;
}

bool PageMatches(const Placement& p, const GrayPage& page) {
  return page && page.width() == p.page_width && page.rows() == p.page_height && p.visible_x >= 0 &&
         p.visible_y >= 0 && p.visible_width >= 0 && p.visible_height >= 0 &&
         int64_t{p.visible_x} + p.visible_width <= page.width() &&
         int64_t{p.visible_y} + p.visible_height <= page.rows();
}

// The first visible pixel of the page's row `r` of the visible part.
uint8_t* VisibleRow(GrayPage& page, const Placement& p, int32_t r) {
  return page.row(p.visible_y + r) + p.visible_x;
}

}  // namespace

bool NewWhitePicture(int32_t width, int32_t height, GrayPage& picture) {
  picture = GrayPage();
  if (width <= 0 || height <= 0 || width % 8 != 0) return false;
  picture = GrayPage::Allocate(width / 8, height, BufferKind::GrayPage, JobContext{});
  if (!picture) return false;
  std::memset(picture.data(), 255, picture.pixels());
  return true;
}

bool ComposeImage(const DecodedImage& image, const Placement& p, GrayPage& page) {
  if (!image.pixels || image.width <= 0 || image.height <= 0) return false;
  if (!PageMatches(p, page) || p.width <= 0 || p.height <= 0) return false;
  if (p.visible_width == 0 || p.visible_height == 0) return true;
  const int64_t iw = image.width;
  const int64_t ih = image.height;
  const bool odd = p.quarter_turns % 2 == 1;
  // The turned image's size in image pixels; columns map along it, rows down.
  const int64_t ow = odd ? ih : iw;
  const int64_t oh = odd ? iw : ih;
  const auto cols = Spans(p.visible_x - p.x, p.visible_width, p.width, ow);
  const auto rows = Spans(p.visible_y - p.y, p.visible_height, p.height, oh);
  if (!cols || !rows) return false;

  const uint8_t* src = image.pixels.get();
  if (p.quarter_turns == 0 && p.width == iw && p.height == ih) {
    // At its own size each page pixel is the image pixel under it.
    for (int32_t r = 0; r < p.visible_height; ++r) {
      std::memcpy(VisibleRow(page, p, r),
                  src + size_t(rows[size_t(r)].from) * size_t(iw) + size_t(cols[0].from),
                  size_t(p.visible_width));
    }
    return true;
  }
  for (int32_t r = 0; r < p.visible_height; ++r) {
    const Span b = rows[size_t(r)];
    uint8_t* out = VisibleRow(page, p, r);
    for (int32_t c = 0; c < p.visible_width; ++c) {
      const Span a = cols[size_t(c)];
      // The turned rectangle [a) x [b) as a rectangle of the image.
      int64_t x0, x1, y0, y1;
      switch (p.quarter_turns) {
        case 1: x0 = iw - b.to, x1 = iw - b.from, y0 = a.from, y1 = a.to; break;
        case 2: x0 = iw - a.to, x1 = iw - a.from, y0 = ih - b.to, y1 = ih - b.from; break;
        case 3: x0 = b.from, x1 = b.to, y0 = ih - a.to, y1 = ih - a.from; break;
        default: x0 = a.from, x1 = a.to, y0 = b.from, y1 = b.to; break;
      }
      uint64_t sum = 0;
      for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* line = src + size_t(y) * size_t(iw);
        for (int64_t x = x0; x < x1; ++x) sum += line[x];
      }
      const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
      out[c] = uint8_t((sum + n / 2) / n);
    }
  }
  return true;
}

bool CopySlice(const uint8_t* slice, size_t size, int32_t width, int32_t height,
               int32_t bytes_per_row, const Placement& p, GrayPage& page) {
  if (!PageMatches(p, page)) return false;
  if (width < 0 || height < 0 || bytes_per_row < width) return false;
  if (width == 0 || height == 0) return true;
  if (!slice) return false;
  const uint64_t need = uint64_t(height - 1) * uint64_t(bytes_per_row) + uint64_t(width);
  if (need > size) return false;
  const int32_t w = std::min(width, p.visible_width);
  const int32_t h = std::min(height, p.visible_height);
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(VisibleRow(page, p, r), slice + size_t(r) * size_t(bytes_per_row), size_t(w));
  }
  return true;
}

}  // namespace kestrel::documents
