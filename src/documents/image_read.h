// What the PNG and JPEG decoders share: the image a decoder has read (or
// what stopped it), and the one way each turns that into the decoded image or
// the error sentence, and a document of another format into its error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "documents/image_decode.h"

namespace kestrel::documents {

// Filled in by a decoder as it goes; the flags say what stopped it.
struct ImageRead {
  int64_t max_pixels = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double ppi_x = 0;
  double ppi_y = 0;
  std::unique_ptr<uint8_t[]> grey;  // width x height
  bool too_large = false;
  bool out_of_memory = false;
  const char* damage = nullptr;  // what the decoder's own checks found, "it has ..."
  bool truncated = false;
};

// The error for a document sent as a `format` ("PNG", "JPEG") image that is
// not one, naming what its first bytes say it is.
Error NotThisFormat(const char* format, const uint8_t* data, size_t size);

// When `ok`, moves the picture and its resolution into `image` and returns
// true. Otherwise sets `error` from what stopped the read, in this order:
// too large, out of memory, a damage the decoder found, the file ending
// early, else damaged as the library's `message` says; returns false.
bool TakeImage(const char* format, bool ok, ImageRead& read, const char* message,
               DecodedImage& image, Error& error);

}  // namespace kestrel::documents
