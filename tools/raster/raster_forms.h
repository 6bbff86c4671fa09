// The CUPS raster forms that libcups reads but cannot write, made from a
// stream that libcups wrote: byte-swapped (what a writer of the other byte
// order makes) and version 1 (the uncompressed form of old CUPS).
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::raster {

// The stream with its sync word and every page header's numbers in the other
// byte order. Pixel data stays as it is: 8-bit samples have no byte order.
// Handles uncompressed (versions 1 and 3) and compressed (version 2) streams
// of either order; an empty result for a stream it cannot walk.
std::vector<uint8_t> ByteSwappedRaster(const std::vector<uint8_t>& stream);

// A native uncompressed version 3 stream in version 1 form: the older sync
// word, and page headers cut to the fields version 1 has
// (cups_page_header_t); other streams give an empty result.
std::vector<uint8_t> Version1Raster(const std::vector<uint8_t>& stream);

}  // namespace kestrel::raster
