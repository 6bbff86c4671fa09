#include "filter/page_loop.h"

#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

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

// The raster stream as the reader takes it from the input. Its first four
// bytes, the sync word, say whether the rows are compressed. Uncompressed rows
// are read straight into the picture, so a row cut short by the end of the
// input keeps the part that came, however many rows one call asks for, and
// the bytes the call delivered say how far it got; a compressed row in a
// call of many rows would be lost whole.
struct RasterStream {
  int fd = -1;
  unsigned char sync[4] = {};
  size_t sync_bytes = 0;
  uint64_t delivered = 0;  // bytes handed to the reader so far

  bool Uncompressed() const {
    uint32_t word = 0;
    std::memcpy(&word, sync, sizeof word);
    return sync_bytes == sizeof sync &&
           (word == CUPS_RASTER_SYNC || word == CUPS_RASTER_REVSYNC || word == CUPS_RASTER_SYNCv1 ||
            word == CUPS_RASTER_REVSYNCv1);
  }
};

// The reader's input callback: reads the file descriptor as libcups's own
// does, noting the sync word and counting the bytes on the way.
ssize_t ReadStream(void* context, unsigned char* buffer, size_t bytes) {
  auto& stream = *static_cast<RasterStream*>(context);
  ssize_t got;
  do {
    got = ::read(stream.fd, buffer, bytes);
  } while (got < 0 && (errno == EINTR || errno == EAGAIN));
  for (ssize_t i = 0; i < got && stream.sync_bytes < sizeof stream.sync; ++i)
    stream.sync[stream.sync_bytes++] = buffer[i];
  if (got > 0) stream.delivered += static_cast<uint64_t>(got);
  return got;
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

// Reads the page's uncompressed rows, which lie back to back in the
// picture, in one call. What came before the end of the input lies at the
// picture's start; the rest, and the rows added to make whole bytes, are made
// white.
void ReadWholePage(cups_raster_t* raster, const RasterStream& stream,
                   const cups_page_header2_t& header, uint8_t* gray, uint64_t picture_bytes) {
  const uint64_t bytes = uint64_t{header.cupsHeight} * header.cupsBytesPerLine;
  const uint64_t before = stream.delivered;
  const bool read = cupsRasterReadPixels(raster, gray, static_cast<unsigned>(bytes)) != 0;
  const uint64_t came = read ? bytes : std::min(bytes, stream.delivered - before);
  std::memset(gray + came, 255, picture_bytes - came);
}

// Reads the page's rows a call each into rows of `width` pixels, the raster
// filling the first cupsBytesPerLine of each. Each row is made white just
// before it is read, so that a row cut short by the end of the input keeps
// what came of it and is white beyond; the rows after it stay white.
void ReadRowByRow(cups_raster_t* raster, const cups_page_header2_t& header, uint8_t* gray,
                  uint64_t width, uint64_t rows) {
  uint64_t row = 0;
  // Never more rows than the header has: the reader counts them down.
  while (row < header.cupsHeight) {
    uint8_t* line = gray + row++ * width;
    std::memset(line, 255, width);
    if (cupsRasterReadPixels(raster, line, header.cupsBytesPerLine) == 0) break;
  }
  std::memset(gray + row * width, 255, (rows - row) * width);
}

// Allocates the page's picture (width and height rounded up to multiples of
// 8, white) and reads the raster rows into it, all in one call where they are
// uncompressed and lie back to back. False when the picture cannot be had:
// its size is beyond the page bound or the memory is not there.
bool ReadPicture(cups_raster_t* raster, const RasterStream& stream,
                 const cups_page_header2_t& header, Picture& picture) {
  const uint64_t line_bytes = (uint64_t{header.cupsBytesPerLine} + 7) / 8;
  const uint64_t width = line_bytes * 8;
  const uint64_t rows = (uint64_t{header.cupsHeight} + 7) / 8 * 8;
  if (width > kMaxPagePixels || rows > kMaxPagePixels) return false;
  picture.gray = AllocatePage<uint8_t>(BufferKind::GrayPage, width * rows);
  if (!picture.gray) return false;
  picture.line_bytes = static_cast<int32_t>(line_bytes);
  picture.rows = static_cast<int32_t>(rows);

  if (stream.Uncompressed() && width == header.cupsBytesPerLine)
    ReadWholePage(raster, stream, header, picture.gray.get(), width * rows);
  else
    ReadRowByRow(raster, header, picture.gray.get(), width, rows);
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
bool PrintPage(cups_raster_t* raster, const RasterStream& stream, const cups_page_header2_t& header,
               DocSettings& page, int32_t page_number, int32_t copies, FilterOutput out) {
  Picture picture;
  if (!ReadPicture(raster, stream, header, picture)) return false;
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
  RasterStream stream{cupsFileNumber(input)};
  RasterReader raster(cupsRasterOpenIO(ReadStream, &stream, CUPS_RASTER_READ));
  int32_t pages = 0;
  DrvStartDoc(doc, out.printer);

  cups_page_header2_t header;
  // A cancellation can come while the next header is being read: that page
  // is neither reported nor printed.
  while (raster && !JobCancelled() && cupsRasterReadHeader2(raster.get(), &header) &&
         !JobCancelled()) {
    DocSettings page = doc;
    WriteLog("header.cupsHeight %d", static_cast<int>(header.cupsHeight));
    WriteLog("header.cupsBytesPerLine %d", static_cast<int>(header.cupsBytesPerLine));
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) break;

    ++pages;
    const int32_t copies = CopiesOf(header);
    std::fprintf(out.status, "PAGE: %d %d\n", pages, copies);
    std::fflush(out.status);
    WriteLog("PAGE: %d %d", pages, copies);
    if (!PrintPage(raster.get(), stream, header, page, pages, copies, out)) {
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
