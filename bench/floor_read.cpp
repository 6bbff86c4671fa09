/*
 * Walks a raster through libcups one row per call: one function totals pages, rows and bytes to
 * the end of the stream, the other keeps the first page as one contiguous picture. The caller
 * still has to close the descriptor, since cupsRasterClose frees only the reader.
 */
#include "floor_read.h"

#include <cups/raster.h>

namespace kestrel::bench {

RasterSize ReadEveryRow(int fd) {
  RasterSize size;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (raster == nullptr) return size;
  cups_page_header2_t header;
  std::vector<uint8_t> row;
  while (cupsRasterReadHeader2(raster, &header)) {
    ++size.pages;
    row.resize(header.cupsBytesPerLine);
    for (uint32_t r = 0; r < header.cupsHeight; ++r) {
      // Leaves this page's rows only; the next header read decides whether the stream goes on.
      if (cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) == 0) break;
      ++size.rows;
      size.bytes += header.cupsBytesPerLine;
    }
  }
  cupsRasterClose(raster);
  return size;
}

GreyPicture ReadFirstPage(int fd) {
  GreyPicture picture;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (raster == nullptr) return picture;
  cups_page_header2_t header;
  if (cupsRasterReadHeader2(raster, &header)) {
    picture.width = header.cupsBytesPerLine;
    picture.height = header.cupsHeight;
    // Rows that a cut-off page never delivers stay at 255.
    picture.pixels.assign(uint64_t{picture.width} * picture.height, 255);
    for (uint32_t r = 0; r < picture.height; ++r) {
      if (cupsRasterReadPixels(raster, picture.pixels.data() + uint64_t{r} * picture.width,
                               picture.width) == 0)
        break;
    }
  }
  cupsRasterClose(raster);
  return picture;
}

}  // namespace kestrel::bench
