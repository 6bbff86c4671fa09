#include "filter/page_loop.h"

#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/picture_size.h"
#include "pipeline/print_job.h"

namespace kestrel {
namespace {

// More copies of one page than CUPS lets a job ask for (its default
// MaxCopies) come only from a broken or hostile raster header.
constexpr uint32_t kMaxCopies = 9999;

int32_t CopiesOf(const cups_page_header2_t& header, const JobContext& job) {
  if (header.NumCopies <= kMaxCopies) return static_cast<int32_t>(header.NumCopies);
  WriteLog(job, "NumCopies %u limited to %u", header.NumCopies, kMaxCopies);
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

// A raster page's rows as the pipeline reads them. Where the rows come
// uncompressed and lie back to back in the picture (its width is the
// raster's), every read takes all the rows it asks for in one call: what came
// before the end of the input lies at the start, and the rest is made white.
// Otherwise the rows are read a call each, each row made white just before it
// is read, so that a row cut short by the end of the input keeps what came of
// it and is white beyond; the rows after it, and those below the raster's
// last, are white.
class RasterRows {
 public:
  RasterRows(cups_raster_t* raster, const RasterStream& stream, const cups_page_header2_t& header)
      : raster_(raster),
        stream_(stream),
        header_(header),
        back_to_back_(stream.Uncompressed() && header.cupsBytesPerLine % 8 == 0) {}

  // Reading the whole page in one call is cheaper than a block at a time.
  bool ReadsWholePage() const { return back_to_back_; }

  // Fills every row of `rows`, the page's next rows: the raster's pixels
  // from the left, white to the right of them, below the raster's last row
  // and from where the input ended.
  void Read(GrayPage& rows) {
    const uint64_t width = uint64_t(rows.width());
    const uint64_t count = uint64_t(rows.rows());
    uint8_t* at = rows.data();
    const uint64_t left = ended_ ? 0 : header_.cupsHeight - next_;
    const uint64_t wanted = std::min(count, left);
    if (back_to_back_ && width == header_.cupsBytesPerLine) {
      ReadBackToBack(at, wanted * width, count * width);
      next_ += wanted;
      return;
    }
    uint64_t filled = 0;
    while (filled < wanted && !ended_) {
      uint8_t* line = at + filled++ * width;
      ++next_;
      std::memset(line, 255, width);
      ended_ = cupsRasterReadPixels(raster_, line, header_.cupsBytesPerLine) == 0;
    }
    std::memset(at + filled * width, 255, (count - filled) * width);
  }

 private:
  // Reads `bytes` raster bytes in one call into `at` and makes the rest of
  // `total` white, as well as whatever the end of the input cut off.
  void ReadBackToBack(uint8_t* at, uint64_t bytes, uint64_t total) {
    const uint64_t before = stream_.delivered;
    const bool read = bytes == 0 || cupsRasterReadPixels(raster_, at, unsigned(bytes)) != 0;
    const uint64_t came = read ? bytes : std::min(bytes, stream_.delivered - before);
    if (!read) ended_ = true;
    std::memset(at + came, 255, total - came);
  }

  cups_raster_t* raster_;
  const RasterStream& stream_;
  const cups_page_header2_t& header_;
  const bool back_to_back_;
  uint64_t next_ = 0;  // the next raster row; the reader counts them down too
  bool ended_ = false;
};

// Takes the page of `header` from the raster into the job, block by block or
// whole as the page plan says, and prints it.
PageResult PrintRasterPage(PrintJob& printer, cups_raster_t* raster, const RasterStream& stream,
                           const cups_page_header2_t& header, int32_t copies) {
  const auto size = PictureSizeFor(header.cupsBytesPerLine, header.cupsHeight);
  RasterRows rows(raster, stream, header);
  if (!size || !printer.StartPage(*size, copies, rows.ReadsWholePage()))
    return {PageOutcome::NoMemory};
  while (GrayPage* block = printer.RowsToFill()) {
    rows.Read(*block);
    printer.RowsFilled();
  }
  return printer.EndPage();
}

}  // namespace

int print_bitmap(const DocSettings& doc, cups_file_t* input, FilterOutput out,
                 const JobContext& job) {
  RasterStream stream{cupsFileNumber(input)};
  RasterReader raster(cupsRasterOpenIO(ReadStream, &stream, CUPS_RASTER_READ));
  PrintJob printer(doc, out.printer, job);
  int32_t pages = 0;
  printer.StartDocument();

  cups_page_header2_t header;
  // A cancellation can come while the next header is being read: that page
  // is neither reported nor printed.
  while (raster && !printer.Stopped() && cupsRasterReadHeader2(raster.get(), &header) &&
         !printer.Stopped()) {
    WriteLog(job, "header.cupsHeight %d", static_cast<int>(header.cupsHeight));
    WriteLog(job, "header.cupsBytesPerLine %d", static_cast<int>(header.cupsBytesPerLine));
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) break;

    ++pages;
    const int32_t copies = CopiesOf(header, job);
    std::fprintf(out.status, "PAGE: %d %d\n", pages, copies);
    std::fflush(out.status);
    WriteLog(job, "PAGE: %d %d", pages, copies);
    const PageResult page = PrintRasterPage(printer, raster.get(), stream, header, copies);
    if (page.outcome == PageOutcome::NoMemory) {
      std::fputs("ERROR: Unable to allocate memory\n", out.status);
      break;
    }
    if (page.dither_fallback) {
      std::fprintf(out.status,
                   "WARNING: Not enough memory for error diffusion, page %d printed with ordered "
                   "dither\n",
                   pages);
    }
  }

  printer.EndDocument();
  // Output that the printer did not take is a failed job, unless the job had
  // been cancelled (CUPS then stops the backend too).
  if (out.printer.Failed()) {
    if (!printer.FailedUncancelled()) return 0;
    std::fputs("ERROR: Unable to write print data\n", out.status);
    std::fflush(out.status);
    return 1;
  }
  // Input without a single page is no printed job, unless the job was
  // cancelled before its first page.
  if (pages == 0 && !job.Cancelled()) {
    std::fputs("ERROR: No pages found\n", out.status);
    std::fflush(out.status);
    return 1;
  }
  return 0;
}

}  // namespace kestrel
