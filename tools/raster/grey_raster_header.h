// The page header of an 8-bit grey page at the printer's 203 dpi, one byte
// per pixel (0 black), as the tools, tests, benchmarks and fuzz seeds write
// it with libcups's raster writer.
#pragma once

#include <cups/raster.h>

#include <cstdint>

namespace kestrel {

inline cups_page_header2_t GreyRasterHeader(uint32_t width, uint32_t height, uint32_t copies = 1) {
  cups_page_header2_t h{};
  h.HWResolution[0] = h.HWResolution[1] = 203;
  h.PageSize[0] = width * 72 / 203;
  h.PageSize[1] = height * 72 / 203;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8;
  h.cupsBytesPerLine = width;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_W;
  h.cupsNumColors = 1;
  h.NumCopies = copies;
  return h;
}

}  // namespace kestrel
