// kestrel-bench-fixtures: writes the benchmark's raster files with libcups's
// raster writer, each uncompressed (NAME.ras) and compressed (NAME-z.ras):
//   receipt  one 80 mm receipt of 576 x 100,000 pixels, mostly white, with
//            text-like strokes and blank margins on all four sides;
//   photo    one page of 576 x 4,000 pixels of smooth gradients;
//   labels   twenty labels of 832 x 1,216 pixels (104 x 152 mm).
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "raster/grey_raster_header.h"

namespace {

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  Picture(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{w} * h, 255) {}
  uint8_t& at(uint32_t r, uint32_t c) { return pixels[size_t{r} * width + c]; }
};

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// A glyph of 12 x 24 pixels at (top, left) made of strokes 2 pixels wide, the
// outer pixel of each stroke half-toned as a renderer's antialiasing leaves it.
void Glyph(Picture& p, uint32_t top, uint32_t left, uint32_t shape) {
  for (uint32_t r = 0; r < 24; ++r) {
    for (uint32_t c = 0; c < 12; ++c) {
      const bool bar = ((r < 2 && (shape & 1)) || (r >= 11 && r < 13 && (shape & 2)) ||
                        (r >= 22 && (shape & 4)));
      const bool stem = ((c < 2 && (shape & 8)) || (c >= 5 && c < 7 && (shape & 16)) ||
                         (c >= 10 && (shape & 32)));
      if (!bar && !stem) continue;
      const bool edge =
          (bar && (r == 1 || r == 12 || r == 23)) || (stem && (c == 1 || c == 6 || c == 11));
      uint8_t& px = p.at(top + r, left + c);
      const uint8_t ink = edge ? 96 : 0;
      if (ink < px) px = ink;
    }
  }
}

// Lines of text 32 rows apart, an item name on the left and a price on the
// right, with a dashed rule and a barcode from time to time.
Picture Receipt(uint32_t width, uint32_t height) {
  Picture p(width, height);
  const uint32_t left = 24, right = width - 48, top = 160, bottom = height - 320;
  for (uint32_t line_top = top; line_top + 32 <= bottom; line_top += 32) {
    const uint32_t line = (line_top - top) / 32;
    const uint32_t kind = Mix(line) % 40;
    if (kind == 0) {
      for (uint32_t c = left; c < right; ++c)
        if ((c / 8) % 2 == 0) p.at(line_top + 15, c) = p.at(line_top + 16, c) = 0;
      continue;
    }
    if (kind == 1 && line_top + 160 <= bottom) {
      for (uint32_t r = line_top; r < line_top + 96; ++r)
        for (uint32_t c = left + 48; c < right - 48; ++c)
          if (Mix(c / 3 + line * 7919) % 2 == 0) p.at(r, c) = 0;
      line_top += 128;
      continue;
    }
    const uint32_t glyphs = (right - left) / 14;
    const uint32_t name = 4 + Mix(line * 31) % (glyphs / 2);
    for (uint32_t g = 0; g < glyphs; ++g) {
      const bool price = g + 7 >= glyphs;
      if (g >= name && !price) continue;
      const uint32_t shape = Mix(line * 977 + g) & 63;
      if (shape == 0 || Mix(g * 13 + line) % 9 == 0) continue;  // a space
      Glyph(p, line_top + 4, left + g * 14, shape);
    }
  }
  return p;
}

Picture Photo(uint32_t width, uint32_t height) {
  Picture p(width, height);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      const double v = 128 + 70 * std::sin(r / 310.0) * std::cos(c / 97.0) +
                       50 * std::cos((r + 2 * c) / 530.0) + 0.5 * (c % 7);
      p.at(r, c) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return p;
}

// A shipping label: a frame, address lines, a barcode and a grey patch.
Picture Label(uint32_t width, uint32_t height, uint32_t n) {
  Picture p(width, height);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c)
      if (r < 8 || c < 8 || r + 8 >= height || c + 8 >= width) p.at(r, c) = 0;
  for (uint32_t line = 0; line < 8; ++line)
    for (uint32_t g = 0; g < 40; ++g)
      Glyph(p, 40 + line * 36, 40 + g * 14, Mix(n * 101 + line * 977 + g) & 63);
  for (uint32_t r = 400; r < 700; ++r)
    for (uint32_t c = 60; c + 60 < width; ++c)
      if (Mix(c / 4 + n * 131) % 2 == 0) p.at(r, c) = 0;
  for (uint32_t r = 760; r < 1100; ++r)
    for (uint32_t c = 60; c < 500; ++c) p.at(r, c) = static_cast<uint8_t>((r - 760) * 255 / 340);
  return p;
}

bool Write(const std::string& path, const std::vector<Picture>& pages, cups_mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  cups_raster_t* raster = cupsRasterOpen(fd, mode);
  bool ok = raster != nullptr;
  for (const Picture& page : pages) {
    cups_page_header2_t header = kestrel::GreyRasterHeader(page.width, page.height);
    std::vector<uint8_t> pixels = page.pixels;
    ok = ok && cupsRasterWriteHeader2(raster, &header) &&
         cupsRasterWritePixels(raster, pixels.data(), static_cast<unsigned>(pixels.size())) ==
             pixels.size();
  }
  if (raster != nullptr) cupsRasterClose(raster);
  return ::close(fd) == 0 && ok;
}

bool WriteBoth(const std::string& dir, const std::string& name, const std::vector<Picture>& pages) {
  const bool ok = Write(dir + "/" + name + ".ras", pages, CUPS_RASTER_WRITE) &&
                  Write(dir + "/" + name + "-z.ras", pages, CUPS_RASTER_WRITE_COMPRESSED);
  if (!ok)
    std::fprintf(stderr, "kestrel-bench-fixtures: cannot write %s in %s\n", name.c_str(),
                 dir.c_str());
  return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: kestrel-bench-fixtures DIRECTORY\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<Picture> labels;
  for (uint32_t n = 0; n < 20; ++n) labels.push_back(Label(832, 1216, n));
  const bool ok = WriteBoth(dir, "receipt", {Receipt(576, 100000)}) &&
                  WriteBoth(dir, "photo", {Photo(576, 4000)}) && WriteBoth(dir, "labels", labels);
  return ok ? 0 : 1;
}
