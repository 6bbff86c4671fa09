// PNG through libpng's reading interface. libpng reports errors by longjmp:
// everything that needs freeing lives in PngRead, owned by the caller of the
// function that calls setjmp, so the jump skips no destructor and leaves no
// local of that function in doubt.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "documents/image_decode.h"
#include "documents/image_read.h"

namespace kestrel::documents {
namespace {

// libpng gets a pointer to this as its read, error and memory context alike, so the callbacks
// below share one record of what went wrong.
struct PngRead {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  ImageRead image;
  char message[160] = "";
  std::unique_ptr<uint8_t[]> rgba;  // one row, or every row of an interlaced image
  std::unique_ptr<png_bytep[]> rows;
};

void ReadBytes(png_structp png, png_bytep out, size_t count) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  // offset never passes size, so the subtraction cannot wrap; comparing offset + count instead
  // could overflow.
  if (count > r->size - r->offset) {
    r->image.truncated = true;
    // png_error does not return, so the copy below is reached only with enough bytes left. The
    // flag set before it makes TakeImage report an early end instead of this text.
    png_error(png, "the file ends too early");
  }
  std::memcpy(out, r->data + r->offset, count);
  r->offset += count;
}

// libpng requires its error function not to return. The message is copied, cut to the buffer,
// because the library's text may be gone after the jump.
void OnError(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", message);
  png_longjmp(png, 1);
}

// Replaces the library's default, which prints warnings to standard error; a warning does not stop
// the read.
void OnWarning(png_structp, png_const_charp) {}

png_voidp Allocate(png_structp png, png_alloc_size_t size) {
  void* p = std::malloc(size);
  // libpng reports a failed allocation as an ordinary error, so the flag keeps the cause. It
  // matters only when the read fails, as TakeImage looks at `ok` first.
  if (!p) static_cast<PngRead*>(png_get_mem_ptr(png))->image.out_of_memory = true;
  return p;
}

void Release(png_structp, png_voidp p) { std::free(p); }

// Luma first, then white beneath: black with alpha 128 becomes 127, and alpha 0 gives 255 whatever
// the colour.
void ToGrey(const uint8_t* rgba, uint32_t width, uint8_t* grey) {
  for (uint32_t x = 0; x < width; ++x, rgba += 4) {
    grey[x] = OverWhite(Luma(rgba[0], rgba[1], rgba[2]), rgba[3]);
  }
}

bool ReadPng(png_structp png, png_infop info, PngRead* pr) {
  // Library errors from here on return through this line. The direct returns below give the same
  // false, and the caller frees everything in both cases.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, pr, ReadBytes);
  ImageRead* r = &pr->image;
#if defined(PNG_SKIP_sRGB_CHECK_PROFILE) && defined(PNG_SET_OPTION_SUPPORTED)
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  r->width = png_get_image_width(png, info);
  r->height = png_get_image_height(png, info);
  // Multiplied in 64 bits and compared before pixel memory is allocated, so a tiny file that
  // claims a huge image costs little.
  if (uint64_t{r->width} * r->height > uint64_t(r->max_pixels)) {
    r->too_large = true;
    return false;
  }
  png_uint_32 xres = 0, yres = 0;
  int unit = 0;
  // pHYs counts pixels per metre: 11811 becomes 299.9994 ppi. With an unknown unit it gives only a
  // pixel shape, and the resolution stays 0.
  if (png_get_pHYs(png, info, &xres, &yres, &unit) && unit == PNG_RESOLUTION_METER && xres > 0 &&
      yres > 0) {
    r->ppi_x = xres * 0.0254;
    r->ppi_y = yres * 0.0254;
  }
  // Every form becomes 8-bit RGBA: palettes and small depths expanded, 16
  // bits scaled, grey spread to RGB, an opaque alpha added where none is.
  png_set_expand(png);
  png_set_scale_16(png);
  // The colour type is still the file's own here; palette images carry the colour bit, so they are
  // left to png_set_expand.
  if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  // Has to come before png_read_update_info, which fixes the row layout. The result is 7 passes
  // for an interlaced image and 1 otherwise.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = size_t{r->width} * 4;
  // ToGrey steps four bytes a pixel and the buffers are sized for that, so another row size must
  // stop the read.
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected row size");

  // A pass of an interlaced image fills in just some of the pixels, so all rows must be kept until
  // the last pass. A 1000 x 1000 image then needs 4,000,000 bytes of RGBA instead of 4,000.
  const size_t buffered = passes > 1 ? r->height : 1;
  r->grey.reset(new (std::nothrow) uint8_t[size_t{r->width} * r->height]);
  pr->rgba.reset(new (std::nothrow) uint8_t[row_bytes * buffered]);
  pr->rows.reset(new (std::nothrow) png_bytep[buffered]);
  if (!r->grey || !pr->rgba || !pr->rows) {
    r->out_of_memory = true;
    return false;
  }
  if (passes > 1) {
    for (size_t y = 0; y < buffered; ++y) pr->rows[y] = pr->rgba.get() + y * row_bytes;
    png_read_image(png, pr->rows.get());
    for (size_t y = 0; y < r->height; ++y) {
      ToGrey(pr->rows[y], r->width, r->grey.get() + y * r->width);
    }
  } else {
    for (size_t y = 0; y < r->height; ++y) {
      png_read_row(png, pr->rgba.get(), nullptr);
      ToGrey(pr->rgba.get(), r->width, r->grey.get() + y * r->width);
    }
  }
  // The end too, so that a file cut after its last row is still found out.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, int64_t max_pixels, DecodedImage& image,
               Error& error) {
  image = DecodedImage{};
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    error = NotThisFormat("PNG", data, size);
    return false;
  }
  // Lives here and not in ReadPng, so its buffers are freed normally after a jump, and it outlasts
  // the png struct that points to it.
  PngRead r;
  r.data = data;
  r.size = size;
  r.image.max_pixels = max_pixels;
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &r, OnError, OnWarning, &r,
                                             Allocate, Release);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) r.image.out_of_memory = true;
  const bool ok = info != nullptr && ReadPng(png, info, &r);
  // Runs after success and failure alike; null stands for a struct that was not created.
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  return TakeImage("PNG", ok, r.image, r.message, image, error);
}

const char* SniffFormat(const uint8_t* data, size_t size) {
  const auto starts = [&](const char* magic, size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (starts("\xff\xd8\xff", 3)) return "JPEG";
  if (starts("%!", 2)) return "PostScript";
  // The PDF mark may follow other bytes within the first 1024, whereas the other formats must
  // start at byte 0. They are tested first, so an image that happens to contain the mark remains
  // an image.
  const size_t window = size < 1024 ? size : 1024;
  // Written as i + 5 <= window so that a document shorter than five bytes gives no turns; window -
  // 5 would wrap around.
  for (size_t i = 0; i + 5 <= window; ++i) {
    if (std::memcmp(data + i, "%PDF-", 5) == 0) return "PDF";
  }
  return nullptr;
}

}  // namespace kestrel::documents
