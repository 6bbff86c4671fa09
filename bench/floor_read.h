// The cost no filter can avoid: reading every row of every page of a raster
// with libcups, one cupsRasterReadPixels call per row.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::bench {

struct RasterSize {
  uint64_t pages = 0;
  uint64_t rows = 0;
  uint64_t bytes = 0;
};

// Reads the raster on `fd` to its end, one row per call, into a row buffer
// that is then dropped; returns what was read.
RasterSize ReadEveryRow(int fd);

// The first page of the raster on `fd` as a grey picture of
// cupsBytesPerLine x cupsHeight bytes, read one row per call; empty when the
// raster has no page.
struct GreyPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};
GreyPicture ReadFirstPage(int fd);

}  // namespace kestrel::bench
