// Raster fixtures written with libcups's own raster writer.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::test {

// One page of 8-bit grey: `bytes_per_line` bytes per row (cupsBytesPerLine),
// `height` rows, `pixels` row after row (bytes_per_line x height bytes; fewer
// bytes write a page that ends early).
struct RasterPage {
  uint32_t bytes_per_line = 0;
  uint32_t height = 0;
  uint32_t copies = 1;
  std::vector<uint8_t> pixels;

  static RasterPage Filled(uint32_t bytes_per_line, uint32_t height, uint8_t grey,
                           uint32_t copies = 1);
  uint8_t& at(uint32_t row, uint32_t col) { return pixels[size_t{row} * bytes_per_line + col]; }
};

// The page header the fixtures use: 203 dpi, 8-bit grey, cupsWidth equal to
// bytes_per_line.
cups_page_header2_t GreyHeader(const RasterPage& page);

// Writes the pages as a raster stream in `mode` and returns its bytes.
std::vector<uint8_t> RasterBytes(const std::vector<RasterPage>& pages,
                                 cups_mode_t mode = CUPS_RASTER_WRITE);
// Writes raw headers with the given pixel rows (for headers that claim more
// than they carry, or sizes a RasterPage cannot describe).
std::vector<uint8_t> RasterBytesFromHeaders(const std::vector<cups_page_header2_t>& headers,
                                            const std::vector<std::vector<uint8_t>>& rows_per_page,
                                            cups_mode_t mode = CUPS_RASTER_WRITE);

// A fresh path in the test's own temporary directory, which is removed when
// the test ends (KESTREL_KEEP_TEST_FILES=1 keeps it); returns the path.
std::string TempPath(const std::string& name);
std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::string WriteFile(const std::string& name, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace kestrel::test
