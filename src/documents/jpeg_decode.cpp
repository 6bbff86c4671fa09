// JPEG through libjpeg. libjpeg reports errors by longjmp from its error
// handler: as for PNG, what needs freeing lives in JpegRead, owned by the
// caller of the function that calls setjmp.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "documents/image_decode.h"
#include "documents/image_read.h"

namespace kestrel::documents {
namespace {

// More scans than any real progressive image has: a file that claims more
// would cost processor time for nothing.
constexpr int kMaxScans = 1000;
// 256 MiB for libjpeg's own working memory, apart from the buffers allocated here. A library build
// without a backing store raises JERR_NO_BACKING_STORE beyond it, which OnError records as out of
// memory.
constexpr long kMaxDecoderMemory = 256L << 20;

struct JpegRead {
  // Must stay the first member: libjpeg hands its callbacks a pointer to this struct, and ReadOf
  // casts that pointer to the JpegRead around it.
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  ImageRead image;
  char message[JMSG_LENGTH_MAX] = "";
  std::unique_ptr<uint8_t[]> row;
};

JpegRead* ReadOf(j_common_ptr cinfo) { return reinterpret_cast<JpegRead*>(cinfo->err); }

// libjpeg does not expect its error exit to return, so this one ends in a jump back to ReadJpeg.
// The message is formatted first, while the library's state still describes the error.
[[noreturn]] void OnError(j_common_ptr cinfo) {
  JpegRead* r = ReadOf(cinfo);
  const int code = cinfo->err->msg_code;
  if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) r->image.out_of_memory = true;
  (*cinfo->err->format_message)(cinfo, r->message);
  std::longjmp(r->jump, 1);
}

// Warnings pass, except the one for data that ends early: libjpeg would fill
// the rest of the image with grey and call it done.
void OnMessage(j_common_ptr cinfo, int level) {
  // Negative levels are warnings; zero and above are trace messages.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    JpegRead* r = ReadOf(cinfo);
    r->image.truncated = true;
    std::longjmp(r->jump, 1);
  }
}

// libjpeg calls this while it works, also while jpeg_start_decompress takes in a file of many
// scans before the first row comes out. A check in the row loop would come too late for that.
void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    ReadOf(cinfo)->image.damage = "it has too many scans";
    std::longjmp(ReadOf(cinfo)->jump, 1);
  }
}

// Takes the luma of the three colour inks, adds the black ink and subtracts the sum from white.
// With inks 0, 0, 0 and black 100 the grey is 155; with 200, 200, 200 and black 100 the sum of 300
// is cut off to plain black. When `inverted`, a stored 255 means no ink.
void CmykToGrey(const uint8_t* cmyk, uint32_t width, bool inverted, uint8_t* grey) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4) {
    uint32_t ink[4];
    for (int i = 0; i < 4; ++i) ink[i] = inverted ? 255u - cmyk[i] : cmyk[i];
    const uint32_t covered = uint32_t{Luma(ink[0], ink[1], ink[2])} + ink[3];
    grey[x] = uint8_t(covered >= 255 ? 0 : 255 - covered);
  }
}

bool ReadJpeg(jpeg_decompress_struct* d, const uint8_t* data, size_t size, JpegRead* jr) {
  // Set before the first library call, so that an error in jpeg_create_decompress lands here as
  // well. The caller has already zeroed d and installed the handlers.
  if (setjmp(jr->jump)) return false;
  jpeg_create_decompress(d);
  // This and the progress hook come after jpeg_create_decompress because that call clears the
  // struct apart from err and client_data.
  d->mem->max_memory_to_use = kMaxDecoderMemory;
  d->progress = &jr->progress;
  ImageRead* r = &jr->image;
  jpeg_mem_src(d, data, static_cast<unsigned long>(size));
  jpeg_read_header(d, TRUE);
  r->width = d->image_width;
  r->height = d->image_height;
  // Checked from the header alone, before pixel memory is allocated. The product is taken in 64
  // bits, since two sides of 2^20 would overflow 32.
  if (r->width > uint32_t(kMaxImageSide) || r->height > uint32_t(kMaxImageSide) ||
      uint64_t{r->width} * r->height > uint64_t(r->max_pixels)) {
    r->too_large = true;
    return false;
  }
  // Unit 1 is dots per inch and unit 2 dots per centimetre: 118 per cm gives 299.72 ppi. Other
  // units state only a pixel shape, so the resolution stays 0.
  if (d->X_density > 0 && d->Y_density > 0 && (d->density_unit == 1 || d->density_unit == 2)) {
    const double per_inch = d->density_unit == 1 ? 1.0 : 2.54;
    r->ppi_x = d->X_density * per_inch;
    r->ppi_y = d->Y_density * per_inch;
  }
  const bool cmyk = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
  d->out_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
  jpeg_start_decompress(d);
  const size_t channels = size_t(d->output_components);
  // The buffers below are sized from the header's width and this channel count, so rows of another
  // shape would be written past their end.
  if (d->output_width != r->width || d->output_height != r->height ||
      channels != (cmyk ? 4u : 1u)) {
    ERREXIT(d, JERR_BAD_COMPONENT_ID);
  }
  r->grey.reset(new (std::nothrow) uint8_t[size_t{r->width} * r->height]);
  jr->row.reset(new (std::nothrow) uint8_t[size_t{r->width} * channels]);
  if (!r->grey || !jr->row) {
    r->out_of_memory = true;
    return false;
  }
  while (d->output_scanline < d->output_height) {
    const size_t y = d->output_scanline;
    uint8_t* out = r->grey.get() + y * r->width;
    JSAMPROW target = cmyk ? jr->row.get() : out;
    // No row read would leave output_scanline where it is and the loop running forever. Grey rows
    // go straight into the picture; CMYK rows pass through jr->row.
    if (jpeg_read_scanlines(d, &target, 1) != 1) ERREXIT(d, JERR_INPUT_EMPTY);
    if (cmyk) CmykToGrey(jr->row.get(), r->width, d->saw_Adobe_marker, out);
  }
  // Reads on to the end marker, so a file cut after its last row can still raise the early-end
  // warning and fail.
  jpeg_finish_decompress(d);
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, int64_t max_pixels, DecodedImage& image,
                Error& error) {
  image = DecodedImage{};
  if (size < 3 || std::memcmp(data, "\xff\xd8\xff", 3) != 0) {
    error = NotThisFormat("JPEG", data, size);
    return false;
  }
  JpegRead r;
  r.image.max_pixels = max_pixels;
  jpeg_decompress_struct d;
  // jpeg_destroy_decompress below also runs when creation failed; a null memory manager then tells
  // it that there is nothing to free.
  std::memset(&d, 0, sizeof d);
  d.err = jpeg_std_error(&r.errors);
  // The handlers replace the defaults that jpeg_std_error has just filled in, so they have to
  // follow it.
  r.errors.error_exit = OnError;
  r.errors.emit_message = OnMessage;
  r.progress.progress_monitor = OnProgress;
  const bool ok = ReadJpeg(&d, data, size, &r);
  jpeg_destroy_decompress(&d);
  return TakeImage("JPEG", ok, r.image, r.message, image, error);
}

}  // namespace kestrel::documents
