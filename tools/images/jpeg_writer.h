// JPEG images written to memory by libjpeg, for the tests and the fuzz seeds
// of the document decoder.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::images {

struct JpegForm {
  int quality = 95;
  int dpi = 0;  // the JFIF resolution, the same across and down; 0: none
  bool progressive = false;
};

// A JPEG of a w x h picture, one byte a sample row after row: one sample a
// pixel (grey) or, with `colour`, three (RGB).
std::vector<uint8_t> WriteJpeg(const uint8_t* samples, uint32_t w, uint32_t h, bool colour,
                               const JpegForm& form);

}  // namespace kestrel::images
