// The pictures kestrel-rastergen reads: PNGs of every colour type written by
// libpng's own writer, PGMs in both forms as the format allows them, and
// files it must refuse with a reason.
#include "picture_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>

#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

using rastergen::Picture;
using rastergen::ReadPicture;

// Writes a PNG of `width` x `height` samples in libpng's `format`, with
// `colormap` entries for the colour-mapped formats.
std::string WritePng(uint32_t width, uint32_t height, uint32_t format, const void* samples,
                     const std::vector<uint8_t>& colormap = {}, uint32_t colormap_entries = 0) {
  const std::string path = TempPath("picture.png");
  // libpng's simplified API wants the structure zeroed and the version set before any call;
  // without them the write is refused.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries = colormap_entries;
  // The first 0 keeps linear samples at 16 bits instead of converting them to 8, and the second
  // says that rows follow each other without padding. This is an EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, samples, 0,
                                      colormap.empty() ? nullptr : colormap.data()))
      << image.message;
  return path;
}

// After a failed read the test goes on with whatever the picture holds, so a comparison failure
// may follow this one; the reason printed here is the one to look at.
Picture Read(const std::string& path) {
  Picture picture;
  std::string reason;
  EXPECT_TRUE(ReadPicture(path, picture, reason)) << path << ": " << reason;
  return picture;
}

// Each grey within `tolerance` of the wanted one.
::testing::AssertionResult GreysNear(const std::vector<uint8_t>& got,
                                     const std::vector<uint8_t>& want, int tolerance = 0) {
  // Comparing sizes first keeps the loop from indexing past the end of want. The loop stops at the
  // first grey that is too far off. The bytes are promoted to int before the subtraction, so the
  // difference can be negative.
  bool near = got.size() == want.size();
  for (size_t i = 0; near && i < got.size(); ++i) near = std::abs(got[i] - want[i]) <= tolerance;
  if (near) return ::testing::AssertionSuccess();
  auto list = [](const std::vector<uint8_t>& greys) {
    std::string text;
    for (const uint8_t grey : greys) text += " " + std::to_string(grey);
    return text;
  };
  return ::testing::AssertionFailure() << "got" << list(got) << ", want" << list(want);
}

// Pure red is 0.2126 of white's light, which sRGB writes as 127; black of
// alpha 128 on white lets 0.498 of the light through, which sRGB writes as 187.
constexpr uint8_t kRedAsGrey = 127;
// Mixing the sRGB values directly would give 127 here instead of 187, so this number also checks
// that blending is done on light.
constexpr uint8_t kHalfBlackOnWhite = 187;

TEST(PicturePng, EveryColourTypeBecomesGreyOnWhite) {
  // Plain 8-bit greys have to come through unchanged, hence no tolerance.
  const std::vector<uint8_t> grey{0, 100, 255};
  EXPECT_TRUE(GreysNear(Read(WritePng(3, 1, PNG_FORMAT_GRAY, grey.data())).pixels, grey));

  // These samples are 16-bit linear light. Black and white are the two values that are the same on
  // the linear and the sRGB scale, so the comparison can be exact.
  const std::vector<uint16_t> linear{0, 65535};
  EXPECT_TRUE(GreysNear(Read(WritePng(2, 1, PNG_FORMAT_LINEAR_Y, linear.data())).pixels, {0, 255}));

  // Opaque, transparent and half-covered black.
  const std::vector<uint8_t> grey_alpha{0, 255, 0, 0, 0, 128};
  // The tolerance of 1 leaves room for rounding in the conversion to light and back. The
  // transparent pixel is stored as black and must still come out as 255.
  EXPECT_TRUE(GreysNear(Read(WritePng(3, 1, PNG_FORMAT_GA, grey_alpha.data())).pixels,
                        {0, 255, kHalfBlackOnWhite}, 1));

  // Equal channels keep their value, as 100 does, because the weights of the three colours add up
  // to 1; pure red shows the weight of a single channel.
  const std::vector<uint8_t> rgb{0, 0, 0, 255, 255, 255, 100, 100, 100, 255, 0, 0};
  EXPECT_TRUE(GreysNear(Read(WritePng(4, 1, PNG_FORMAT_RGB, rgb.data())).pixels,
                        {0, 255, 100, kRedAsGrey}, 1));

  // The second pixel is red with alpha 0 and must become white: the colour under full transparency
  // may not show through.
  const std::vector<uint8_t> rgba{255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 128, 60, 60, 60, 255};
  EXPECT_TRUE(GreysNear(Read(WritePng(4, 1, PNG_FORMAT_RGBA, rgba.data())).pixels,
                        {kRedAsGrey, 255, kHalfBlackOnWhite, 60}, 1));
}

TEST(PicturePng, PalettesWithAndWithoutTransparency) {
  // The indices are out of order, so indices taken for greys or rows swapped would show: entry 2
  // comes first, then 0, then 1 twice.
  const std::vector<uint8_t> indices{2, 0, 1, 1};
  const std::vector<uint8_t> rgb_map{0, 0, 0, 255, 0, 0, 200, 200, 200};
  const Picture opaque = Read(WritePng(2, 2, PNG_FORMAT_RGB_COLORMAP, indices.data(), rgb_map, 3));
  EXPECT_EQ(opaque.width, 2u);
  EXPECT_EQ(opaque.height, 2u);
  EXPECT_TRUE(GreysNear(opaque.pixels, {200, 0, kRedAsGrey, kRedAsGrey}, 1));

  // The palette's alpha is written as a tRNS chunk.
  const std::vector<uint8_t> rgba_map{0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 128};
  // The same indices through the second palette: entry 2 is half-covered black and gives 187,
  // entry 0 is opaque black, and entry 1 is transparent and gives 255 twice.
  EXPECT_TRUE(
      GreysNear(Read(WritePng(2, 2, PNG_FORMAT_RGBA_COLORMAP, indices.data(), rgba_map, 3)).pixels,
                {kHalfBlackOnWhite, 0, 255, 255}, 1));
}

TEST(PicturePgm, ReadsBothFormsWithCommentsAndAnyWhitespace) {
  struct Case {
    const char* name;
    std::string file;
    uint32_t width, height;
    std::vector<uint8_t> pixels;
  };
  // The length is given because the first byte is zero and would end a C string. The last three
  // samples are the codes of a newline, a '#' and a space, which a reader must return as pixels
  // and not skip as header text.
  const std::string raster = std::string("\x00\x80\xff\x0a\x23\x20", 6);
  // Samples are scaled to 255 by the maxval: with 15, a 7 becomes 7 * 255 / 15 = 119 and an 8
  // becomes 136; with 1, a 1 becomes 255. In a binary file one whitespace character ends the
  // header, and the next byte is already a pixel.
  const std::vector<Case> cases{
      {"binary, one line", "P5 3 2 255 " + raster, 3, 2, {0, 128, 255, 10, 35, 32}},
      {"binary, comments on every line",
       "P5\n# made by hand\n3 # columns\n2\t# rows\r\n# then the maxval\n255\n" + raster,
       3,
       2,
       {0, 128, 255, 10, 35, 32}},
      {"binary, a comment ending the maxval's line",
       "P5\n3 2\n255# white\n" + raster,
       3,
       2,
       {0, 128, 255, 10, 35, 32}},
      {"binary, a comment inside a number ends it",
       "P5 3#x\n2 255\n" + raster,
       3,
       2,
       {0, 128, 255, 10, 35, 32}},
      {"binary, maxval 15 scaled to 255",
       "P5\n4 1\n15\n" + std::string("\x00\x07\x08\x0f", 4),
       4,
       1,
       {0, 119, 136, 255}},
      {"plain, rows over lines",
       "P2\n# plain\n3 2\n255\n0 128 255\n10\t35\n 32\n",
       3,
       2,
       {0, 128, 255, 10, 35, 32}},
      {"plain, comments between samples and no newline at the end",
       "P2 2 2 1\n0 # black\n1 1\n# last\n0",
       2,
       2,
       {0, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    const Picture picture = Read(WriteFile("picture.pgm", c.file));
    EXPECT_EQ(picture.width, c.width) << c.name;
    EXPECT_EQ(picture.height, c.height) << c.name;
    EXPECT_TRUE(GreysNear(picture.pixels, c.pixels)) << c.name;
  }
}

// The size must not exceed bytes.size(), as the iterator would otherwise run past the end.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t size) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
}

TEST(PictureFile, RefusesWhatItCannotReadSayingWhy) {
  const std::vector<uint8_t> grey(64 * 64, 90);
  const std::vector<uint8_t> png = ReadFile(WritePng(64, 64, PNG_FORMAT_GRAY, grey.data()));
  // One pixel wider than the 65536 allowed, while the pixel count stays far below its own limit,
  // so the width alone causes the refusal.
  const std::vector<uint8_t> wide_row(65537, 0);
  struct Case {
    const char* name;
    std::string path;
    std::string reason;
  };
  // The first 20 bytes of a PNG are its 8-byte signature and the header chunk as far as the width.
  // Dropping the last 20 removes the 12-byte end chunk and 8 bytes of the chunk before it, so the
  // header reads well and the pixels fail. Pixels in the reasons count from 0: in "\x0f\x10" pixel
  // 1 is the 16.
  const std::vector<Case> cases{
      {"missing", TempPath("missing.png"), "No such file or directory"},
      {"empty", WriteFile("empty", ""), "the file is empty"},
      {"text", WriteFile("notes.txt", "P is for picture\n"), "not a PNG or PGM picture"},
      {"a portable pixmap", WriteFile("colour.ppm", "P6 1 1 255 abc"), "not a PNG or PGM picture"},
      {"PNG cut in its header", WriteFile("cut.png", Prefix(png, 20)), "not a readable PNG: "},
      {"PNG cut in its pixels", WriteFile("cut.png", Prefix(png, png.size() - 20)),
       "the PNG cannot be read: "},
      {"PNG too wide", WritePng(65537, 1, PNG_FORMAT_GRAY, wide_row.data()),
       "the picture is too large (65537 x 1 pixels; at most 65536 x 1000000 and 268435456 "
       "pixels)"},
      {"PGM cut in its pixels", WriteFile("cut.pgm", "P5 3 2 255\n\x01\x02\x03\x04"),
       "the picture ends after 4 of 6 bytes of pixels"},
      {"PGM cut in its header", WriteFile("cut.pgm", "P5 3 2\n"), "the PGM header has no maxval"},
      {"PGM with a word for a size", WriteFile("word.pgm", "P5 three 2 255\n"),
       "the PGM header has no width"},
      {"PGM of no rows", WriteFile("flat.pgm", "P5 3 0 255\n"),
       "the picture is empty (3 x 0 pixels)"},
      {"PGM too tall", WriteFile("tall.pgm", "P5 1 99999999999 255\n"),
       "the PGM header has too large a height"},
      {"PGM of two-byte samples", WriteFile("deep.pgm", "P5 1 1 65535\n\x12\x34"),
       "the PGM maxval is 65535: only maxvals up to 255 (one byte a sample) are read"},
      {"PGM maxval 0", WriteFile("zero.pgm", "P5 1 1 0\n\x00"),
       "the PGM maxval is outside 1 to 65535"},
      {"PGM sample above maxval", WriteFile("over.pgm", "P5 2 1 15\n\x0f\x10"),
       "pixel 1 is 16, above the maxval 15"},
      {"plain PGM cut short", WriteFile("cut.pgm", "P2 2 2 255\n1 2 3"),
       "the picture ends after 3 of 4 pixels"},
      {"plain PGM sample above 255", WriteFile("over.pgm", "P2 1 1 255\n256\n"),
       "pixel 0 is above the maxval 255"},
  };
  for (const Case& c : cases) {
    // Starts with recognisable contents so that the checks at the end of the loop can tell whether
    // a refused file touched the caller's picture.
    Picture picture{1, 1, {42}};
    std::string reason;
    EXPECT_FALSE(ReadPicture(c.path, picture, reason)) << c.name;
    // A wanted reason that ends in a space is a prefix: libpng's own wording follows it and is not
    // pinned. The wanted reason may not be empty, because back() needs a character.
    if (c.reason.back() == ' ') {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.name << ": " << reason;
      EXPECT_GT(reason.size(), c.reason.size()) << c.name << ": libpng gave no reason";
    } else {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
    EXPECT_EQ(picture.width, 1u) << c.name << ": the picture changed";
    EXPECT_EQ(picture.pixels, std::vector<uint8_t>{42}) << c.name << ": the picture changed";
  }
}

}  // namespace
}  // namespace kestrel::test
