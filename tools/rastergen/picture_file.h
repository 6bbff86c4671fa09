// Reads the pictures kestrel-rastergen turns into raster: PNG (through
// libpng) and PGM, binary (P5) or plain (P2), as 8-bit grey on white.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::rastergen {

// One byte of grey per pixel, 0 black to 255 white, row after row.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The largest picture read: wider than the paper by far, and a few metres
// of receipt.
constexpr uint32_t kMaxWidth = 65536;
constexpr uint32_t kMaxHeight = 1000000;
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// Reads the PNG or PGM at `path` (told apart by its first bytes) into
// `picture`: colour becomes grey, transparency is laid on white, samples are
// scaled to 0..255. On failure returns false, with `picture` unchanged and
// `reason` saying what is wrong with the file.
bool ReadPicture(const std::string& path, Picture& picture, std::string& reason);

}  // namespace kestrel::rastergen
