// PNG (libpng) and JPEG (libjpeg) images decoded from memory into grey on
// white: colour becomes its luma, transparency is laid over white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "documents/documents.h"

namespace kestrel::documents {

struct DecodedImage {
  std::unique_ptr<uint8_t[]> pixels;  // width x height, row after row, 255 white
  int32_t width = 0;
  int32_t height = 0;
  double ppi_x = 0;  // the image's own resolution, 0 when it gives none
  double ppi_y = 0;
};

// The largest image side, in pixels, either format.
inline constexpr int32_t kMaxImageSide = 1 << 20;

// Decodes a PNG image of at most `max_pixels` pixels. Errors: Format for a
// file that is not PNG, damaged or truncated (its end included);
// Unprintable for one too large or when memory runs out.
bool DecodePng(const uint8_t* data, size_t size, int64_t max_pixels, DecodedImage& image,
               Error& error);

// Decodes a baseline or progressive JPEG image, grey, colour or CMYK, of at
// most `max_pixels` pixels. Errors as for PNG; a file that ends before its
// image does is Format.
bool DecodeJpeg(const uint8_t* data, size_t size, int64_t max_pixels, DecodedImage& image,
                Error& error);

// What the first bytes of a document say it is: "PDF", "PNG", "JPEG",
// "PostScript", or null when none of these.
const char* SniffFormat(const uint8_t* data, size_t size);

// The grey of an sRGB colour (Rec. 601 luma weights), and of a grey g with
// alpha a laid over white.
inline uint8_t Luma(uint32_t r, uint32_t g, uint32_t b) {
  return uint8_t((77 * r + 150 * g + 29 * b + 128) >> 8);
}
inline uint8_t OverWhite(uint32_t g, uint32_t a) {
  return uint8_t((g * a + 255 * (255 - a) + 127) / 255);
}

}  // namespace kestrel::documents
