// kestrel-rastergen: writes 8-bit grey CUPS raster with libcups's raster
// writer, from a PNG or PGM picture or a built-in sample receipt.
#include <cups/raster.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture_file.h"
#include "raster/grey_raster_header.h"

namespace {

// Settings that ParseArgs fills in and main reads. The defaults stand for whatever the command
// line omits; width and height size only the built-in sample, since a picture file brings its own
// dimensions.
struct Options {
  const char* image = nullptr;
  const char* output = nullptr;
  unsigned pages = 1;
  unsigned copies = 1;
  unsigned width = 576;
  unsigned height = 800;
  cups_mode_t mode = CUPS_RASTER_WRITE;
};

using kestrel::rastergen::Picture;

void Usage() {
  std::fputs(
      "usage: kestrel-rastergen [--image FILE | --sample WxH] [--pages N] [--copies N]\n"
      "                         [--compressed | --pwg] OUTPUT\n"
      "Writes 8-bit grey CUPS raster at 203 dpi, one pixel a dot, from a PNG or PGM\n"
      "picture (colour becomes grey, transparency white) or, without --image, a\n"
      "sample receipt of W x H pixels (default 576x800). OUTPUT - is standard output.\n",
      stderr);
}

// Walks the arguments once, so a repeated option or output name overrides the earlier one. An
// option that needs a value but comes last fails its has_value test, falls through to the final
// branch and is rejected.
bool ParseArgs(int argc, char* argv[], Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if ((arg == "--image" || arg == "--pgm") && has_value) {
      o.image = argv[++i];
    } else if (arg == "--sample" && has_value) {
      if (std::sscanf(argv[++i], "%ux%u", &o.width, &o.height) != 2) return false;
    } else if (arg == "--pages" && has_value) {
      o.pages = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--copies" && has_value) {
      o.copies = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--compressed") {
      o.mode = CUPS_RASTER_WRITE_COMPRESSED;
    } else if (arg == "--pwg") {
      // A lone "-" has to be let through here, because it names standard output although it starts
      // like an option.
      o.mode = CUPS_RASTER_WRITE_PWG;
    } else if (arg[0] != '-' || arg == "-") {
      o.output = argv[i];
    } else {
      return false;
    }
  }
  return o.output != nullptr && o.width > 0 && o.height > 0 && o.width <= 65536 &&
         o.height <= 1000000;
}

// A receipt-like sample: a dark header bar, rows of text-like strokes, a grey
// ramp and a frame, so every halftone mode has something to show.
Picture SampleReceipt(unsigned width, unsigned height) {
  // Starts all white. Widening to size_t before multiplying keeps the product from being computed
  // in unsigned, where 65536 x 65536 would wrap to 0.
  Picture p{width, height, std::vector<uint8_t>(size_t{width} * height, 255)};
  auto set = [&](unsigned r, unsigned c, uint8_t v) { p.pixels[size_t{r} * width + c] = v; };
  for (unsigned r = 0; r < height; ++r) {
    for (unsigned c = 0; c < width; ++c) {
      // The margins are added to r and c, not subtracted from the size, so a sample smaller than a
      // margin cannot wrap below zero.
      const bool frame = r < 4 || c < 4 || r + 4 >= height || c + 4 >= width;
      const bool header = r >= 16 && r < 64 && c >= 32 && c + 32 < width;
      const unsigned line = r % 40;
      // Each 40-row line has ink in its first 20 rows, as dashes 12 pixels wide with 6-pixel gaps.
      // The modulo 7 term drops one dash in seven as a word space, shifted per line: at row 120, r
      // / 40 is 3, so columns 72 to 89 stay white.
      const bool stroke = r >= 96 && r + 160 < height && line < 20 && (c / 6) % 3 != 2 && c >= 24 &&
                          c + 24 < width && ((c / 18 + r / 40) % 7) != 0;
      const bool ramp = r + 140 >= height && r + 40 < height;
      if (frame || header || stroke) set(r, c, 0);
      // Comes after the black write, so the ramp replaces the side frame in its rows. At width
      // 576, column 288 gives 127.
      if (ramp) set(r, c, static_cast<uint8_t>(c * 255 / width));
    }
  }
  return p;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    Usage();
    return 2;
  }
  Picture picture;
  if (o.image != nullptr) {
    std::string reason;
    if (!kestrel::rastergen::ReadPicture(o.image, picture, reason)) {
      std::fprintf(stderr, "kestrel-rastergen: cannot read %s: %s\n", o.image, reason.c_str());
      return 1;
    }
  } else {
    picture = SampleReceipt(o.width, o.height);
  }

  // Opened only once the picture is ready, so an unreadable input leaves an existing output file
  // untouched.
  FILE* out = std::strcmp(o.output, "-") == 0 ? stdout : std::fopen(o.output, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "kestrel-rastergen: cannot write %s\n", o.output);
    return 1;
  }
  cups_raster_t* raster = cupsRasterOpen(fileno(out), o.mode);
  bool ok = raster != nullptr;
  for (unsigned page = 0; ok && page < o.pages; ++page) {
    cups_page_header2_t header = kestrel::GreyRasterHeader(picture.width, picture.height, o.copies);
    // Every page repeats the same header and pixels. One byte a pixel makes the expected byte
    // count equal the pixel count; a short write ends the loop.
    ok = cupsRasterWriteHeader2(raster, &header) &&
         cupsRasterWritePixels(raster, picture.pixels.data(),
                               static_cast<unsigned>(picture.pixels.size())) ==
             picture.pixels.size();
  }
  // Closing the raster stream leaves the descriptor open, so the file is closed separately, and
  // afterwards.
  if (raster != nullptr) cupsRasterClose(raster);
  if (out != stdout) std::fclose(out);
  if (!ok) std::fputs("kestrel-rastergen: writing the raster failed\n", stderr);
  return ok ? 0 : 1;
}
