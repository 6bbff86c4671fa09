// kestrel-fuzz-document-seeds DIR: writes the seeds of the documents target
// into DIR/documents/seed-<name>: renderer record streams as kestrel-render
// writes them, PNG images written by libpng in its main forms, JPEG images
// written by libjpeg (grey, colour, progressive, with and without a
// resolution), and slices; each behind a header that picks the media.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/render_protocol.h"
#include "fuzz/document_target.h"
#include "images/jpeg_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace documents = kestrel::documents;

// Mode, media width and length (16-bit little-endian), four margins,
// scaling, orientation.
Bytes Header(uint8_t mode, uint16_t width, uint16_t length, uint8_t margin, uint8_t scaling,
             uint8_t orientation) {
  // The single margin value fills all four margin bytes. Width and length go low byte first, the
  // order in which the target's Word16 reads them: 300 is 0x012C and becomes 0x2C, 0x01.
  Bytes h = {mode,
             uint8_t(width),
             uint8_t(width >> 8),
             uint8_t(length),
             uint8_t(length >> 8),
             margin,
             margin,
             margin,
             margin,
             scaling,
             orientation};
  static_assert(kestrel::fuzz::kDocumentHeaderBytes == 11);
  return h;
}

// Appends to its own copy of `a`, so a shared piece such as `hello` can go into several streams
// unchanged.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes computed from the index alone, so that each run writes the same seeds. Index 7 gives 259 ^
// 1 = 258, stored as 2.
Bytes Picture(uint32_t w, uint32_t h, uint32_t channels) {
  Bytes p(size_t{w} * h * channels);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 37) ^ (i / 7));
  return p;
}

Bytes Png(uint32_t w, uint32_t h, png_uint_32 format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  // The macro counts bytes per pixel, not channels: the linear format has one channel of two
  // bytes, so 24 x 16 pixels take 768 bytes.
  const Bytes pixels = Picture(w, h, PNG_IMAGE_PIXEL_SIZE(format));
  png_alloc_size_t size = 0;
  // With a null buffer libpng only stores the size it needs; the second call then encodes into a
  // buffer of that size. The row stride of 0 means rows without padding.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "png: %s\n", image.message);
    // The caller still writes the seed, which then holds the header alone.
    return {};
  }
  out.resize(size);
  return out;
}

Bytes Jpeg(uint32_t w, uint32_t h, bool colour, int dpi, bool progressive) {
  const Bytes pixels = Picture(w, h, colour ? 3 : 1);
  return kestrel::images::WriteJpeg(pixels.data(), w, h, colour,
                                    {.quality = 60, .dpi = dpi, .progressive = progressive});
}

void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream file(dir / ("seed-" + name), std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrel-fuzz-document-seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::path(argv[1]) / "documents";
  // An existing directory is accepted, and a rerun overwrites the seeds of the same names.
  std::filesystem::create_directories(dir);

  // Streams for 16-dot media, 8 rows long and on a roll.
  const Bytes hello = documents::EncodeHello();
  // The picture bytes must match the page header before them: 16 x 8 is 128, one byte per pixel.
  const Bytes page = Cat(documents::EncodePageHeader(1, 16, 8), Bytes(128, 0x80));
  Write(dir, "stream-label",
        Cat(Header(0, 16, 8, 0, 0, 0), Cat(hello, Cat(documents::EncodeLog("PDF: note"),
                                                      Cat(page, documents::EncodeEnd(1))))));
  // Length 0 makes the media a roll, so the page header alone gives the row count. The 2 is the
  // page's own number, while the 1 in the end record counts pages.
  Write(
      dir, "stream-roll",
      Cat(Header(0, 16, 0, 0, 0, 0), Cat(hello, Cat(documents::EncodePageHeader(2, 16, 16),
                                                    Cat(Bytes(256, 0), documents::EncodeEnd(1))))));
  // The error record comes straight after the hello and closes the stream, with no page and no end
  // record.
  Write(dir, "stream-error",
        Cat(Header(0, 16, 8, 0, 0, 0),
            Cat(hello, documents::EncodeError(documents::ErrorKind::Password, "locked"))));

  const struct {
    const char* name;
    png_uint_32 format;
  } pngs[] = {{"grey", PNG_FORMAT_GRAY},
              {"grey-alpha", PNG_FORMAT_GA},
              {"rgb", PNG_FORMAT_RGB},
              {"rgba", PNG_FORMAT_RGBA},
              {"linear", PNG_FORMAT_LINEAR_Y}};
  for (const auto& p : pngs) {
    // One media header for all five formats, so that these seeds differ only in the image.
    Write(dir, std::string("png-") + p.name,
          Cat(Header(1, 64, 48, 2, 0, 0), Png(24, 16, p.format)));
  }
  // The target takes the scaling byte modulo 5 and adds 3 to the orientation byte modulo 5, so 3
  // and 1 here become scaling 3 and orientation 4.
  Write(dir, "png-roll-fit", Cat(Header(1, 128, 0, 0, 3, 1), Png(40, 10, PNG_FORMAT_GRAY)));
  Write(dir, "png-fill-turned", Cat(Header(1, 96, 40, 0, 2, 2), Png(30, 20, PNG_FORMAT_RGB)));
  Write(dir, "jpeg-grey", Cat(Header(2, 64, 48, 0, 0, 0), Jpeg(24, 16, false, 0, false)));
  Write(dir, "jpeg-colour-dpi", Cat(Header(2, 64, 0, 1, 4, 1), Jpeg(24, 16, true, 96, false)));
  Write(dir, "jpeg-progressive", Cat(Header(2, 32, 64, 0, 1, 4), Jpeg(40, 24, true, 300, true)));

  Bytes slice = Header(3, 64, 48, 0, 2, 0);
  // The eight bytes that Slice expects before the pixels: 100 and 60 stand for a content size of
  // 101 x 61, since the target adds 1, and 70 and 40 are the slice's own size.
  for (uint8_t b : {100, 0, 60, 0, 70, 40, 8, 0}) slice.push_back(b);
  Write(dir, "slice", Cat(slice, Bytes(70 * 40, 0x40)));
  return 0;
}
