// PNG and JPEG decoding into grey on white, and the drawing of an image onto
// its page: every PNG form gives the same picture, resolutions are read,
// damaged, cut and mislabelled files give the right error, and the turns,
// the averaging and the slice copy put each pixel where it belongs.
#include "documents/image_decode.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <string>

#include "documents/compose.h"
#include "documents/document_files.h"
#include "documents/placement.h"

namespace kestrel::documents {
namespace {

using test::Bytes;
using test::Rect;

// Encodes small synthetic pictures as PNG or JPEG, decodes them again and compares size, pixels
// and resolution with what went in, then sends hand-made images through placement and drawing. The
// decoding tests share kW, kH and kBox and otherwise build their own data, so they can run in any
// order. In the drawing tests PlacePage comes first, because its result gives both the size of the
// white page and the spot where ComposeImage or CopySlice writes. Failure cases check the error
// kind as well as a part of the message.
constexpr int32_t kW = 24, kH = 10;
// Off centre and not square, so a mirrored, turned or shifted result cannot match by chance. It
// covers columns 3 to 7 and rows 2 to 5.
const Rect kBox{3, 2, 5, 4};

// Relies on rows packed without padding, so that the copy can be compared with the source vector
// in one step. The pixels must not be null, so callers assert a successful decode first.
std::vector<uint8_t> Decoded(const DecodedImage& image) {
  const uint8_t* p = image.pixels.get();
  return std::vector<uint8_t>(p, p + size_t(image.width) * size_t(image.height));
}

TEST(PngDecodeTest, EveryFormGivesTheSameGreyImage) {
  // One expected picture serves the whole table, so it may hold only values that a 1-bit file can
  // carry, 0 and 255.
  const std::vector<uint8_t> grey = test::GreyWithBlack(kW, kH, kBox);
  struct Form {
    const char* name;
    test::PngForm form;
  };
  const Form forms[] = {
      {"grey 8", {PNG_COLOR_TYPE_GRAY, 8}},
      {"grey 1", {PNG_COLOR_TYPE_GRAY, 1}},
      {"grey 2", {PNG_COLOR_TYPE_GRAY, 2}},
      {"grey 16", {PNG_COLOR_TYPE_GRAY, 16}},
      {"grey and alpha 8", {PNG_COLOR_TYPE_GRAY_ALPHA, 8}},
      {"RGB 8", {PNG_COLOR_TYPE_RGB, 8}},
      {"RGB 16", {PNG_COLOR_TYPE_RGB, 16}},
      {"RGBA 8", {PNG_COLOR_TYPE_RGBA, 8}},
      {"RGBA 16", {PNG_COLOR_TYPE_RGBA, 16}},
      {"palette 8", {PNG_COLOR_TYPE_PALETTE, 8}},
      {"palette 1", {PNG_COLOR_TYPE_PALETTE, 1}},
      {"interlaced RGB", {PNG_COLOR_TYPE_RGB, 8, true}},
      {"interlaced grey 1", {PNG_COLOR_TYPE_GRAY, 1, true}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const Bytes png = test::WritePng(grey, kW, kH, f.form);
    DecodedImage image;
    Error error;
    // The third argument is the limit on the pixel count, here 1048576 against the 240 needed. It
    // has to be an ASSERT, because after a failure Decoded would read pixels that are not there.
    ASSERT_TRUE(DecodePng(png.data(), png.size(), 1 << 20, image, error)) << error.message;
    EXPECT_EQ(image.width, kW);
    EXPECT_EQ(image.height, kH);
    EXPECT_EQ(Decoded(image), grey);
    // These files carry no resolution, which is reported as 0 and not as a guessed default.
    // DotsFromPixels takes that 0 to mean one dot for a pixel.
    EXPECT_EQ(image.ppi_x, 0);
  }
}

TEST(PngDecodeTest, TransparencyIsWhiteAndGreysKeepTheirLuma) {
  std::vector<uint8_t> grey = test::GreyWithBlack(kW, kH, kBox, 200);
  std::vector<bool> clear(grey.size(), false);
  // Indices 216 to 239. The box ends at row 5, so the row made transparent does not touch it.
  for (int32_t x = 0; x < kW; ++x) clear[size_t(9 * kW + x)] = true;  // the last row
  for (int type : {PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGBA}) {
    SCOPED_TRACE(type);
    const Bytes png = test::WritePng(grey, kW, kH, {type, 8}, clear);
    DecodedImage image;
    Error error;
    ASSERT_TRUE(DecodePng(png.data(), png.size(), 1 << 20, image, error)) << error.message;
    // The stored grey under a transparent pixel must not show through: the last row becomes 255
    // while the rows above keep their values.
    std::vector<uint8_t> want = grey;
    for (int32_t x = 0; x < kW; ++x) want[size_t(9 * kW + x)] = 255;
    EXPECT_EQ(Decoded(image), want);
  }
  // Pins the exact integer result, since a plain weight of 0.299 would give 76.2 for full red.
  // White has to stay exactly 255, or blank paper would pick up a tint.
  EXPECT_EQ(Luma(255, 0, 0), 77);
  EXPECT_EQ(Luma(255, 255, 255), 255);
  // Black at alpha 128 lets 255 - 128 = 127 of the white through. Swapping the two arguments would
  // give 255 instead.
  EXPECT_EQ(OverWhite(0, 128), 127);
}

TEST(PngDecodeTest, ReadsTheResolution) {
  // PNG stores pixels per metre: 8000 * 0.0254 = 203.2 per inch.
  const Bytes png = test::WritePng(test::GreyWithBlack(kW, kH, kBox), kW, kH,
                                   {PNG_COLOR_TYPE_GRAY, 8, false, 8000});
  DecodedImage image;
  Error error;
  ASSERT_TRUE(DecodePng(png.data(), png.size(), 1 << 20, image, error));
  EXPECT_NEAR(image.ppi_x, 203.2, 1e-9);
  EXPECT_NEAR(image.ppi_y, 203.2, 1e-9);
}

TEST(PngDecodeTest, DamagedCutAndMislabelledFiles) {
  const Bytes png =
      test::WritePng(test::GreyWithBlack(kW, kH, kBox), kW, kH, {PNG_COLOR_TYPE_RGB, 8});
  Bytes bad_crc = png;
  // The signature takes 8 bytes and IHDR 25, so the next chunk starts at 33 with a 4-byte length,
  // and 37 is the first letter of its type. Flipping 0x40 turns a letter into a non-letter, 'I'
  // (0x49) into 0x09 for example, and the chunk's checksum, which covers the type, no longer
  // agrees.
  bad_crc[37] ^= 0x40;  // inside the first chunk after IHDR
  const Bytes pdf = test::MakePdf({{100, 100, 0, ""}});
  struct Case {
    const char* name;
    Bytes bytes;
    ErrorKind kind;
    const char* says;
  };
  // IHDR fills bytes 8 to 32, so a cut at 20 falls inside it. The end chunk is 12 bytes long, so
  // dropping 12 removes exactly that chunk and leaves the image data whole, which still counts as
  // incomplete. Dropping 30 takes 18 bytes more from what precedes it.
  const Case cases[] = {
      {"cut after the signature", Bytes(png.begin(), png.begin() + 8), ErrorKind::Format,
       "incomplete"},
      {"cut inside the header", Bytes(png.begin(), png.begin() + 20), ErrorKind::Format,
       "incomplete"},
      {"cut inside the image data", Bytes(png.begin(), png.end() - 30), ErrorKind::Format,
       "incomplete"},
      {"cut before its end chunk", Bytes(png.begin(), png.end() - 12), ErrorKind::Format,
       "incomplete"},
      {"a damaged chunk", bad_crc, ErrorKind::Format, "damaged"},
      {"a PDF file", pdf, ErrorKind::Format, "is a PDF file"},
      {"nothing", Bytes{}, ErrorKind::Format, "not a PNG image"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, ErrorKind::Format,
       "not a PNG image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    Error error;
    ASSERT_FALSE(DecodePng(c.bytes.data(), c.bytes.size(), 1 << 20, image, error));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    // A failed decode must not hand out a partly filled picture.
    EXPECT_FALSE(image.pixels);
  }
  DecodedImage image;
  Error error;
  // The limit is 239 for a picture of 240 pixels, one too few. The file itself is sound, so the
  // kind is Unprintable and not Format.
  ASSERT_FALSE(DecodePng(png.data(), png.size(), kW * kH - 1, image, error));
  EXPECT_EQ(error.kind, ErrorKind::Unprintable);
  EXPECT_EQ(error.message, "The PNG image is too large to print (24 x 10 pixels).");
}

TEST(JpegDecodeTest, GreyColourAndProgressiveWithTheirResolution) {
  // The box edges lie on multiples of 8, the JPEG block size, so no block contains an edge that
  // lossy coding could blur.
  const std::vector<uint8_t> grey = test::GreyWithBlack(64, 32, {8, 8, 16, 8});
  for (bool colour : {false, true}) {
    for (bool progressive : {false, true}) {
      SCOPED_TRACE(std::string(colour ? "colour" : "grey") + (progressive ? " progressive" : ""));
      const Bytes jpeg = test::WriteJpeg(grey, 64, 32, colour, 203, progressive);
      DecodedImage image;
      Error error;
      ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), 1 << 20, image, error)) << error.message;
      ASSERT_EQ(image.width, 64);
      ASSERT_EQ(image.height, 32);
      EXPECT_EQ(image.ppi_x, 203);
      // JPEG is lossy, so the position of the ink is compared and not the exact grey values.
      const Rect ink = test::InkBox(image.pixels.get(), image.width, image.height);
      EXPECT_EQ(ink.x, 8);
      EXPECT_EQ(ink.y, 8);
      EXPECT_EQ(ink.w, 16);
      EXPECT_EQ(ink.h, 8);
    }
  }
}

TEST(JpegDecodeTest, DamagedCutAndMislabelledFiles) {
  const std::vector<uint8_t> grey = test::GreyWithBlack(64, 32, {8, 8, 16, 8});
  const Bytes jpeg = test::WriteJpeg(grey, 64, 32, true, 0);
  const Bytes png = test::WritePng(grey, 64, 32, {PNG_COLOR_TYPE_GRAY, 8});
  // A Huffman table that claims more codes than it holds.
  Bytes bad_table = jpeg;
  // Looks for the marker ff c4 that opens a Huffman table. Two length bytes and a table id follow,
  // so the sixteen code counts sit at i + 5 to i + 20, and the loop bound keeps those writes
  // inside the file. Setting them to 255 claims 4080 codes, where a table can hold at most 256.
  for (size_t i = 0; i + 21 < bad_table.size(); ++i) {
    if (bad_table[i] == 0xff && bad_table[i + 1] == 0xc4) {
      for (size_t k = i + 5; k < i + 21; ++k) bad_table[k] = 0xff;
      break;
    }
  }
  struct Case {
    const char* name;
    Bytes bytes;
    const char* says;
  };
  // The last two bytes are the end marker, so that cut leaves the picture data intact and must
  // still be refused. The start marker alone is too little to recognise the type, hence "not a
  // JPEG image" and not "incomplete".
  const Case cases[] = {
      {"cut in half", Bytes(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() / 2)), "incomplete"},
      {"cut before its end marker", Bytes(jpeg.begin(), jpeg.end() - 2), "incomplete"},
      {"cut in its header", Bytes(jpeg.begin(), jpeg.begin() + 40), "incomplete"},
      {"a broken Huffman table", bad_table, "damaged"},
      {"a PNG image", png, "is a PNG file"},
      {"two bytes", Bytes{0xff, 0xd8}, "not a JPEG image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    Error error;
    ASSERT_FALSE(DecodeJpeg(c.bytes.data(), c.bytes.size(), 1 << 20, image, error));
    EXPECT_EQ(error.kind, ErrorKind::Format);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
  }
  DecodedImage image;
  Error error;
  ASSERT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size(), 64 * 32 - 1, image, error));
  EXPECT_EQ(error.kind, ErrorKind::Unprintable);
  EXPECT_EQ(error.message, "The JPEG image is too large to print (64 x 32 pixels).");
}

// The image drawn on media exactly its turned size, so that the page is the
// turned image.
GrayPage Drawn(const DecodedImage& image, Orientation orientation, const Media& media,
               Scaling scaling = Scaling::None) {
  // EXPECT is used here because ASSERT returns without a value and cannot stand in a function that
  // returns a page.
  Placement p;
  EXPECT_TRUE(PlacePage(image.width, image.height, media, scaling, orientation, p));
  GrayPage page;
  EXPECT_TRUE(NewWhitePicture(p.page_width, p.page_height, page));
  EXPECT_TRUE(ComposeImage(image, p, page));
  return page;
}

// The caller must pass exactly w * h pixels, since the sizes are not compared. The bytes are
// copied because the image owns its buffer.
DecodedImage ImageOf(const std::vector<uint8_t>& pixels, int32_t w, int32_t h) {
  DecodedImage image;
  image.pixels = std::make_unique<uint8_t[]>(pixels.size());
  std::memcpy(image.pixels.get(), pixels.data(), pixels.size());
  image.width = w;
  image.height = h;
  return image;
}

TEST(ComposeTest, TurnsPutTheTopLeftCornerWhereIppSays) {
  // A 2 x 2 mark in the top left corner tells the four turns apart. Counter-clockwise, pixel (x,
  // y) goes to (y, 15 - x), so the mark lands on rows 14 and 15. Clockwise it goes to (7 - y, x),
  // which gives columns 6 and 7.
  const DecodedImage image = ImageOf(test::GreyWithBlack(16, 8, {0, 0, 2, 2}), 16, 8);
  struct Turn {
    const char* name;
    Orientation orientation;
    Media media;
    Rect ink;
  };
  const Turn turns[] = {
      {"portrait: top left", Orientation::Portrait, {16, 8}, {0, 0, 2, 2}},
      {"landscape (counter-clockwise): bottom left",
       Orientation::Landscape,
       {8, 16},
       {0, 14, 2, 2}},
      {"reverse portrait: bottom right", Orientation::ReversePortrait, {16, 8}, {14, 6, 2, 2}},
      {"reverse landscape (clockwise): top right",
       Orientation::ReverseLandscape,
       {8, 16},
       {6, 0, 2, 2}},
  };
  for (const Turn& t : turns) {
    SCOPED_TRACE(t.name);
    const GrayPage page = Drawn(image, t.orientation, t.media);
    const Rect ink = test::InkBox(page);
    EXPECT_EQ(ink.x, t.ink.x);
    EXPECT_EQ(ink.y, t.ink.y);
    EXPECT_EQ(ink.w, t.ink.w);
    EXPECT_EQ(ink.h, t.ink.h);
  }
}

TEST(ComposeTest, ShrinkingAveragesAndEnlargingRepeats) {
  // Columns alternating black and white, halved: every pixel their mean.
  std::vector<uint8_t> stripes(16 * 16);
  // The width is even, so odd indices are odd columns in each row. The mean of 0 and 255 is 127.5,
  // which must round up to 128.
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = i % 2 ? 255 : 0;
  const GrayPage page =
      Drawn(ImageOf(stripes, 16, 16), Orientation::Portrait, {8, 8}, Scaling::Fit);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(page.data()[i], 128) << i;

  // Two pixels, black and white, four times as wide: four of each.
  const GrayPage wide = Drawn(ImageOf({0, 255}, 2, 1), Orientation::Portrait, {8, 4}, Scaling::Fit);
  const uint8_t want[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(std::memcmp(wide.row(row), want, 8), 0) << row;
  }
}

TEST(ComposeTest, AtItsOwnSizeEveryPixelIsTheImagesOwn) {
  // Every pixel a different grey, so that a pixel taken from a neighbour or
  // a mean of two shows.
  std::vector<uint8_t> noise(40 * 24);
  // The right neighbour differs by 151 and the one below by 23, modulo 251, so a shift by one
  // pixel shows. Values stop at 250 and cannot be mistaken for the white around the image.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 151 + i / 40 * 7) % 251);
  const DecodedImage image = ImageOf(noise, 40, 24);
  struct Case {
    const char* name;
    Media media;
  };
  // The larger media puts the image at (8, 8). The smaller puts it at (-8, -4), so page pixel (0,
  // 0) must show image pixel (8, 4), which is noise[168].
  const Case cases[] = {
      {"centred on larger media", {56, 40}},
      {"cut on every side by smaller media", {24, 16}},
      {"exactly the media", {40, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    ASSERT_TRUE(PlacePage(40, 24, c.media, Scaling::None, Orientation::Portrait, p));
    ASSERT_EQ(p.scale, 1.0);
    const GrayPage page = Drawn(image, Orientation::Portrait, c.media);
    ASSERT_EQ(page.width(), p.page_width);
    for (int32_t y = 0; y < page.rows(); ++y) {
      for (int32_t x = 0; x < page.width(); ++x) {
        // Outside the visible part these can be negative, so they serve as an index only when
        // inside is true.
        const int64_t u = x - p.x, v = y - p.y;
        const bool inside = x >= p.visible_x && x < p.visible_x + p.visible_width &&
                            y >= p.visible_y && y < p.visible_y + p.visible_height;
        const uint8_t want = inside ? noise[size_t(v * 40 + u)] : 255;
        ASSERT_EQ(page.row(y)[x], want) << x << "," << y;
      }
    }
  }
}

TEST(ComposeTest, CopySliceChecksTheSliceAgainstItsBuffer) {
  Placement p;
  ASSERT_TRUE(PlacePage(8, 8, {16, 16}, Scaling::None, Orientation::Portrait, p));
  ASSERT_EQ(p.visible_x, 4);
  GrayPage page;
  ASSERT_TRUE(NewWhitePicture(16, 16, page));
  std::vector<uint8_t> slice(10 * 8, 0);  // 8 rows of 8 black pixels, 10 apart
  // The last row needs no padding after it: 7 * 10 + 8 = 78 bytes are required and 77 are given.
  EXPECT_FALSE(CopySlice(slice.data(), slice.size() - 3, 8, 8, 10, p, page));  // too short
  EXPECT_FALSE(CopySlice(slice.data(), slice.size(), 8, 8, 7, p, page));       // rows overlap
  EXPECT_FALSE(CopySlice(slice.data(), slice.size(), -1, 8, 10, p, page));
  // The refused calls must leave the page untouched; an ink width of 0 means that nothing was
  // drawn.
  EXPECT_EQ(test::InkBox(page).w, 0);
  // A slice larger than the visible part gives only the visible part.
  EXPECT_TRUE(CopySlice(slice.data(), slice.size(), 10, 8, 10, p, page));
  // The slice is 10 wide but the visible part is 8, so its last two columns are dropped and do not
  // spill to the right.
  const Rect ink = test::InkBox(page);
  EXPECT_EQ(ink.x, 4);
  EXPECT_EQ(ink.y, 4);
  EXPECT_EQ(ink.w, 8);
  EXPECT_EQ(ink.h, 8);
  GrayPage other;
  ASSERT_TRUE(NewWhitePicture(24, 16, other));
  EXPECT_FALSE(CopySlice(slice.data(), slice.size(), 8, 8, 10, p, other));  // not the page's size
}

}  // namespace
}  // namespace kestrel::documents
