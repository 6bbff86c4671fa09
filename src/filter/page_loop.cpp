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

// Reads a page's raster rows in order, a call each, into picture rows of
// `width` pixels, the raster filling the first cupsBytesPerLine of each. Each
// row is made white just before it is read, so that a row cut short by the
// end of the input keeps what came of it and is white beyond; the rows after
// it, and those below the raster's last, are white.
class RowReader {
 public:
  RowReader(cups_raster_t* raster, const cups_page_header2_t& header, uint64_t width)
      : raster_(raster), header_(header), width_(width) {}

  // Fills the next `count` picture rows at `rows`.
  void Read(uint8_t* rows, uint64_t count) {
    uint64_t filled = 0;
    while (filled < count && !ended_ && next_ < header_.cupsHeight) {
      uint8_t* line = rows + filled++ * width_;
      ++next_;
      std::memset(line, 255, width_);
      ended_ = cupsRasterReadPixels(raster_, line, header_.cupsBytesPerLine) == 0;
    }
    std::memset(rows + filled * width_, 255, (count - filled) * width_);
  }

 private:
  cups_raster_t* raster_;
  const cups_page_header2_t& header_;
  uint64_t width_;
  uint64_t next_ = 0;  // the next raster row; the reader counts them down too
  bool ended_ = false;
};

// Whether the page's rows come uncompressed and lie back to back in the
// picture, so that one call can read them all.
bool RowsBackToBack(const RasterStream& stream, const cups_page_header2_t& header) {
  return stream.Uncompressed() && header.cupsBytesPerLine % 8 == 0;
}

// Allocates the page's picture of the size `picture` holds (the raster's
// width and height rounded up to multiples of 8, within the page bound) and
// reads the raster rows into it, white where they do not reach, all in one
// call where they are uncompressed and lie back to back. False when the
// memory is not there.
bool ReadPicture(cups_raster_t* raster, const RasterStream& stream,
                 const cups_page_header2_t& header, Picture& picture) {
  const uint64_t width = uint64_t(picture.line_bytes) * 8;
  const uint64_t rows = uint64_t(picture.rows);
  picture.gray = AllocatePage<uint8_t>(BufferKind::GrayPage, width * rows);
  if (!picture.gray) return false;
  if (RowsBackToBack(stream, header))
    ReadWholePage(raster, stream, header, picture.gray.get(), width * rows);
  else
    RowReader(raster, header, width).Read(picture.gray.get(), rows);
  return true;
}

// Tone, orientation, trimming and fit, in this order, on the grey picture.
// A page converted as it is read has no picture: its tone was applied to its
// rows, and none of the later stages changes it (ConvertsAsRead).
void PrepareGray(Picture& p, const DocSettings& page) {
  if (p.gray && page.NegativeImage != 0) Negative(p.gray.get(), p.line_bytes, p.rows);
  if (p.gray && page.MirrorImage != 0) Mirror(p.gray.get(), p.line_bytes, p.rows);

  WriteLog("Rote++: width=%d,height=%d", p.line_bytes, p.rows);
  switch (page.rotate) {
    case 1: Rotate180(p.gray.get(), p.line_bytes, p.rows); break;
    case 2: Rotate90(p.gray, p.line_bytes, p.rows); break;
    case 3: Rotate270(p.gray, p.line_bytes, p.rows); break;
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

// Whether the page can go from its raster to dots a block of rows at a time,
// without a picture of the whole page: no stage needs the whole picture (no
// turn, trimming, scaling or diffusion) and its rows come a call each
// anyway, so the rows are decoded into a small block that stays in the cache.
bool ConvertsAsRead(const RasterStream& stream, const cups_page_header2_t& header,
                    const DocSettings& page, int32_t line_bytes, int32_t rows) {
  return !RowsBackToBack(stream, header) && page.mode != 4 &&
         (page.rotate < 1 || page.rotate > 3) && (page.SavePaper == 0 || page.mediaType != 0) &&
         !FitScales(line_bytes, rows, page.width_mm, page.height_mm);
}

// Reads the page a block of rows at a time, applies its tone to each block
// and sets its dots into `bits` (zeroed, line_bytes x rows). False when the
// block cannot be allocated.
bool ConvertAsRead(cups_raster_t* raster, const cups_page_header2_t& header,
                   const DocSettings& page, int32_t line_bytes, int32_t rows, uint8_t* bits) {
  constexpr int32_t kBlockRows = 64;
  const uint64_t width = uint64_t(line_bytes) * 8;
  auto block = AllocatePage<uint8_t>(BufferKind::GrayPage, width * kBlockRows);
  if (!block) return false;
  RowReader reader(raster, header, width);
  for (int32_t top = 0; top < rows; top += kBlockRows) {
    const int32_t count = std::min(kBlockRows, rows - top);
    reader.Read(block.get(), uint64_t(count));
    if (page.NegativeImage != 0) Negative(block.get(), line_bytes, count);
    if (page.MirrorImage != 0) Mirror(block.get(), line_bytes, count);
    HalftoneRows(block.get(), bits + uint64_t(top) * uint64_t(line_bytes), line_bytes, top, count,
                 page.mode);
  }
  return true;
}

// The zeroed packed page, or null.
std::unique_ptr<uint8_t[]> AllocateBitPage(int32_t line_bytes, int32_t rows) {
  const uint64_t bytes = uint64_t(line_bytes) * uint64_t(rows);
  auto bits = AllocatePage<uint8_t>(BufferKind::BitPage, bytes);
  if (bits) std::memset(bits.get(), 0, bytes);
  return bits;
}

// Takes one page from its raster rows to the printer, every copy. False when
// the picture or the packed page cannot be allocated.
bool PrintPage(cups_raster_t* raster, const RasterStream& stream, const cups_page_header2_t& header,
               DocSettings& page, int32_t page_number, int32_t copies, FilterOutput out) {
  // The page's size in 64 bits, checked against the page bound before
  // anything is allocated.
  const uint64_t width = (uint64_t{header.cupsBytesPerLine} + 7) / 8 * 8;
  const uint64_t height = (uint64_t{header.cupsHeight} + 7) / 8 * 8;
  if (width > kMaxPagePixels || height > kMaxPagePixels || width * height > kMaxPagePixels)
    return false;
  Picture picture;
  picture.line_bytes = static_cast<int32_t>(width / 8);
  picture.rows = static_cast<int32_t>(height);
  std::unique_ptr<uint8_t[]> bits;
  if (ConvertsAsRead(stream, header, page, picture.line_bytes, picture.rows)) {
    bits = AllocateBitPage(picture.line_bytes, picture.rows);
    if (!bits || !ConvertAsRead(raster, header, page, picture.line_bytes, picture.rows, bits.get()))
      return false;
  } else if (!ReadPicture(raster, stream, header, picture)) {
    return false;
  }
  if (JobCancelled()) return true;
  PrepareGray(picture, page);

  int32_t line_bytes = picture.line_bytes;
  const int32_t rows = picture.rows;
  if (picture.gray) {
    bits = AllocateBitPage(line_bytes, rows);
    if (!bits) return false;
    if (!Gray2Bytes(picture.gray.get(), bits.get(), line_bytes, rows, page.mode)) {
      std::fprintf(out.status,
                   "WARNING: Not enough memory for error diffusion, page %d printed with ordered "
                   "dither\n",
                   page_number);
    }
    picture.gray.reset();
  }

  ApplyPaperOffset(bits, line_bytes, rows, page);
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
  // Input without a single page is no printed job, unless the job was
  // cancelled before its first page.
  if (pages == 0 && !JobCancelled()) {
    std::fputs("ERROR: No pages found\n", out.status);
    std::fflush(out.status);
    return 1;
  }
  return 0;
}

}  // namespace kestrel
