// The printer stream a job should give under the built-in settings (media
// type 0, no feeds, mode 0) for pages that need no fit or shift, computed
// independently of the filter's own code.
#pragma once

#include "support/raster_fixture.h"
#include "support/test_util.h"

namespace kestrel::test {

// Packs a raster page as the filter's page geometry does (width and height
// rounded up to multiples of 8, white fill) with a dot for grey <= 128.
inline Bytes PackThreshold128(const RasterPage& page) {
  const uint32_t line_bytes = (page.bytes_per_line + 7) / 8;
  const uint32_t rows = (page.height + 7) / 8 * 8;
  Bytes bits(size_t{line_bytes} * rows, 0);
  const size_t have_rows = page.pixels.size() / page.bytes_per_line;
  for (uint32_t r = 0; r < rows && r < have_rows; ++r)
    for (uint32_t c = 0; c < page.bytes_per_line; ++c)
      if (page.pixels[size_t{r} * page.bytes_per_line + c] <= 128)
        bits[size_t{r} * line_bytes + c / 8] |= uint8_t(0x80 >> (c % 8));
  return bits;
}

// GS v 0 bands of 24 rows for a packed page.
inline Bytes Bands(const Bytes& bits, int32_t line_bytes) {
  Bytes out;
  const int32_t rows = int32_t(bits.size()) / line_bytes;
  for (int32_t top = 0; top < rows; top += 24) {
    const int32_t n = std::min(24, rows - top);
    const Bytes header = BandHeader(line_bytes, n);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), bits.begin() + top * line_bytes, bits.begin() + (top + n) * line_bytes);
  }
  return out;
}

inline const Bytes kDocTrailer{0x10, 0xFF, 0xF1, 0x45};

// A whole job under the built-in settings: prologue, every copy's bands, trailer.
inline Bytes BuiltinJob(const std::vector<RasterPage>& pages) {
  Bytes out = Prologue(0x10, 0x01);
  for (const auto& page : pages) {
    const Bytes bands = Bands(PackThreshold128(page), int32_t((page.bytes_per_line + 7) / 8));
    for (uint32_t i = 0; i < page.copies; ++i) out.insert(out.end(), bands.begin(), bands.end());
  }
  return Cat({out, kDocTrailer});
}

// A page with a pattern that shows misplaced rows and columns.
inline RasterPage Pattern(uint32_t bytes_per_line, uint32_t height, uint32_t copies = 1) {
  RasterPage page = RasterPage::Filled(bytes_per_line, height, 255, copies);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < bytes_per_line; ++c)
      if ((r * 7 + c * 3) % 11 < 4 || c == r) page.at(r, c) = uint8_t((r + c) % 129);
  return page;
}

}  // namespace kestrel::test
