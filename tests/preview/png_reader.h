// Reads a PNG back with libpng, for checking the preview's pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "preview/png_render.h"

namespace kestrel::test {

struct Picture {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
  preview::Rgb at(uint32_t x, uint32_t y) const {
    const size_t i = (size_t{y} * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The picture at `path` as 8-bit RGB; ok is false when libpng cannot read it.
inline Picture ReadPng(const std::string& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  picture.ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
  picture.width = image.width;
  picture.height = image.height;
  png_image_free(&image);
  return picture;
}

}  // namespace kestrel::test
