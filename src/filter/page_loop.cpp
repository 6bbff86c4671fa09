#include "filter/page_loop.h"

#include <cstring>
#include <memory>

#include <cups/raster.h>

#include "filter/cancel.h"
#include "filter/log.h"
#include "filter/page_memory.h"
#include "halftone/halftone.h"
#include "image/image.h"
#include "printer/printer.h"

namespace kestrel {
namespace {

// More copies of one page than CUPS lets a job ask for (its default
// MaxCopies) come only from a broken or hostile raster header.
constexpr uint32_t kMaxCopies = 9999;

int32_t CopiesOf(const cups_page_header2_t& header) {
  if (header.NumCopies <= kMaxCopies) return static_cast<int32_t>(header.NumCopies);
  WriteLog("NumCopies %u limited to %u", header.NumCopies, kMaxCopies);
  return static_cast<int32_t>(kMaxCopies);
}

struct RasterCloser {
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using RasterReader = std::unique_ptr<cups_raster_t, RasterCloser>;

// The grey picture of the page being prepared and its current size.
struct Picture {
  std::unique_ptr<uint8_t[]> gray;
  int32_t line_bytes = 0;
  int32_t rows = 0;
};

// Allocates the page's picture (width and height rounded up to multiples of
// 8, white) and reads the raster rows into it. False when the picture cannot
// be had: its size is beyond the page bound or the memory is not there.
bool ReadPicture(cups_raster_t* raster, const cups_page_header2_t& header, Picture& picture) {
  const uint64_t line_bytes = (uint64_t{header.cupsBytesPerLine} + 7) / 8;
  const uint64_t width = line_bytes * 8;
  const uint64_t rows = (uint64_t{header.cupsHeight} + 7) / 8 * 8;
  if (width > kMaxPagePixels || rows > kMaxPagePixels) return false;
  picture.gray = AllocatePage<uint8_t>(BufferKind::GrayPage, width * rows);
  if (!picture.gray) return false;
  picture.line_bytes = static_cast<int32_t>(line_bytes);
  picture.rows = static_cast<int32_t>(rows);

  std::memset(picture.gray.get(), 255, width * rows);
  for (uint64_t row = 0; row < rows; ++row) {
    if (cupsRasterReadPixels(raster, picture.gray.get() + row * width, header.cupsBytesPerLine) == 0)
      break;
  }
  return true;
}

// Tone, orientation, trimming and fit, in this order, on the grey picture.
void PrepareGray(Picture& p, const DocSettings& page) {
  if (page.NegativeImage != 0) Negative(p.gray.get(), p.line_bytes, p.rows);
  if (page.MirrorImage != 0) Mirror(p.gray.get(), p.line_bytes, p.rows);

  WriteLog("Rote++: width=%d,height=%d", p.line_bytes, p.rows);
  switch (page.rotate) {
    case 1: Rotate180(p.gray.get(), p.line_bytes, p.rows); break;
    case 2: Rotate90(p.gray.get(), p.line_bytes, p.rows); break;
    case 3: Rotate270(p.gray.get(), p.line_bytes, p.rows); break;
    default: break;
  }
  WriteLog("Rote--: width=%d,height=%d", p.line_bytes, p.rows);

  WriteLog("SavePaper++: %d", page.SavePaper);
  if (page.SavePaper != 0 && page.mediaType == 0)
    SavePaper(p.gray.get(), p.line_bytes, p.rows, 255, page.SavePaper, 24);
  WriteLog("SavePaper--: width=%d,height=%d", p.line_bytes, p.rows);

  FitToPage(p.gray, p.line_bytes, p.rows, page.width_mm, page.height_mm);
  WriteLog("Scale--: width=%d,height=%d", p.line_bytes, p.rows);
}

// Takes one page from its raster rows to the printer, every copy. False when
// the picture or the packed page cannot be allocated.
bool PrintPage(cups_raster_t* raster, const cups_page_header2_t& header, DocSettings& page,
               int32_t page_number, int32_t copies, FilterOutput out) {
  Picture picture;
  if (!ReadPicture(raster, header, picture)) return false;
  if (JobCancelled()) return true;
  PrepareGray(picture, page);

  const int32_t line_bytes = picture.line_bytes;
  const int32_t rows = picture.rows;
  const uint64_t packed_bytes = uint64_t(line_bytes) * uint64_t(rows);
  auto bits = AllocatePage<uint8_t>(BufferKind::BitPage, packed_bytes);
  if (!bits) return false;
  std::memset(bits.get(), 0, packed_bytes);
  if (!Gray2Bytes(picture.gray.get(), bits.get(), line_bytes, rows, page.mode)) {
    std::fprintf(out.status,
                 "WARNING: Not enough memory for error diffusion, page %d printed with ordered "
                 "dither\n",
                 page_number);
  }
  picture.gray.reset();

  ApplyPaperOffset(bits.get(), line_bytes, rows, page);
  DrvSendPage(page, bits.get(), line_bytes, rows, copies, out.printer);
  return true;
}

}  // namespace

int print_bitmap(const DocSettings& doc, cups_file_t* input, FilterOutput out) {
  RasterReader raster(cupsRasterOpen(cupsFileNumber(input), CUPS_RASTER_READ));
  int32_t pages = 0;
  DrvStartDoc(doc, out.printer);

  cups_page_header2_t header;
  while (raster && !JobCancelled() && cupsRasterReadHeader2(raster.get(), &header)) {
    DocSettings page = doc;
    WriteLog("header.cupsHeight %d", static_cast<int>(header.cupsHeight));
    WriteLog("header.cupsBytesPerLine %d", static_cast<int>(header.cupsBytesPerLine));
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) break;

    ++pages;
    const int32_t copies = CopiesOf(header);
    std::fprintf(out.status, "PAGE: %d %d\n", pages, copies);
    std::fflush(out.status);
    WriteLog("PAGE: %d %d", pages, copies);
    if (!PrintPage(raster.get(), header, page, pages, copies, out)) {
      std::fputs("ERROR: Unable to allocate memory\n", out.status);
      break;
    }
    out.printer.Flush();
  }

  DrvEndDoc(doc, out.printer);
  out.printer.Flush();
  return 0;
}

}  // namespace kestrel
