#include "fuzz/targets.h"

#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/job_context.h"
#include "core/page_memory.h"
#include "filter/page_loop.h"
#include "preview/listing.h"
#include "preview/stream_decoder.h"
#include "printer/output_sink.h"
#include "raster/grey_raster_header.h"
#include "settings/settings.h"

namespace kestrel::fuzz {
namespace {

void Require(bool holds, const char* fault) {
  if (holds) return;
  std::fprintf(stderr, "fuzz target: %s\n", fault);
  std::abort();
}

// Bytes held in an anonymous memory file, so that libcups reads them through
// a real file descriptor as it reads a job.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("kestrel-fuzz", 0)) {
    Require(fd_ >= 0, "memfd_create failed");
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      Require(n > 0, "writing the memory file failed");
      done += static_cast<size_t>(n);
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // A name that opens the file afresh from its start.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  // A libcups file reading from the start; the caller closes it.
  cups_file_t* OpenCups() const {
    const int fd = ::dup(fd_);
    Require(fd >= 0, "dup failed");
    ::lseek(fd, 0, SEEK_SET);
    return cupsFileOpenFd(fd, "r");
  }

 private:
  int fd_;
};

// A job of a target that prints nothing: no log, small buffers only.
JobContext QuietJob() {
  JobContext job;
  job.refuse_allocation = [](BufferKind, uint64_t bytes) { return bytes > kFuzzBufferLimit; };
  return job;
}

int NullFd() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Require(fd >= 0, "cannot open /dev/null");
  return fd;
}

// Checks the shape of the printer stream write by write: the prologue first,
// every band header followed by exactly the picture bytes it announces, the
// trailer last and nothing after it. After `cancel_after` writes (0: never)
// it cancels the job as SIGTERM does; from then on no band may start, and
// only the band's picture, the page end and the document end may follow.
// The first kCheckedBytes go to /dev/null through write(2), as the filter's
// bytes go to the printer, so that a checker of initialised memory (valgrind)
// sees an uninitialised printer byte.
class CheckingSink final : public OutputSink {
 public:
  explicit CheckingSink(uint32_t cancel_after) : cancel_after_(cancel_after) {}

  // A job of the target's: no log, small buffers only, cancelled by this sink.
  JobContext Job() const {
    JobContext job = QuietJob();
    job.cancelled = [this] { return cancelled_; };
    return job;
  }

  void Write(const uint8_t* data, size_t size) override {
    Require(!ended_, "a write after the document trailer");
    if (checked_ < kCheckedBytes) {
      Require(::write(NullFd(), data, size) == static_cast<ssize_t>(size),
              "writing /dev/null failed");
      checked_ += size;
    }
    ++writes_;
    if (cancelled_) ++writes_after_cancel_;
    if (writes_ == 1) Require(StartsWith(data, size, kPrologueStart), "no prologue first");
    if (picture_due_ != 0) {
      Require(size == picture_due_, "band picture bytes differ from its header");
      picture_due_ = 0;
    } else if (size == 8 && StartsWith(data, size, kBandStart)) {
      Require(!cancelled_, "a band started after cancellation");
      picture_due_ = (data[4] | uint64_t{data[5]} << 8) * (data[6] | uint64_t{data[7]} << 8);
      Require(picture_due_ != 0, "a band of no picture bytes");
    } else if (size >= 4 && std::memcmp(data + size - 4, kTrailer, 4) == 0) {
      ended_ = true;
    }
    Require(writes_after_cancel_ <= 3, "more than band, page end and trailer after cancellation");
    if (writes_ == cancel_after_) cancelled_ = true;
  }
  void Flush() override {}

  void CheckEnd() const {
    Require(ended_, "the stream does not end with the trailer");
    Require(picture_due_ == 0, "the stream ends inside a band");
  }

 private:
  static constexpr uint64_t kCheckedBytes = uint64_t{64} << 20;
  static constexpr uint8_t kPrologueStart[] = {0x10, 0xFF, 0xF1, 0x02};
  static constexpr uint8_t kBandStart[] = {0x1D, 0x76, 0x30, 0x00};
  static constexpr uint8_t kTrailer[] = {0x10, 0xFF, 0xF1, 0x45};

  template <size_t N>
  static bool StartsWith(const uint8_t* data, size_t size, const uint8_t (&prefix)[N]) {
    return size >= N && std::memcmp(data, prefix, N) == 0;
  }

  uint64_t writes_ = 0;
  uint64_t checked_ = 0;
  uint64_t writes_after_cancel_ = 0;
  uint64_t cancel_after_;
  uint64_t picture_due_ = 0;
  bool ended_ = false;
  bool cancelled_ = false;
};

FILE* StatusSink() {
  static FILE* null_status = std::fopen("/dev/null", "w");
  Require(null_status != nullptr, "cannot open /dev/null");
  return null_status;
}

// Runs the page loop over `raster` with `doc` and checks the stream.
void PrintRaster(const DocSettings& doc, const MemoryFile& raster, uint32_t cancel_after) {
  cups_file_t* input = raster.OpenCups();
  Require(input != nullptr, "cupsFileOpenFd failed");
  CheckingSink sink(cancel_after);
  print_bitmap(doc, input, {sink, StatusSink()}, sink.Job());
  cupsFileClose(input);
  sink.CheckEnd();
}

int16_t Int16At(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}
int16_t Int8At(const uint8_t* p) { return static_cast<int8_t>(p[0]); }

// The settings the raster target's first bytes choose; any 16-bit value
// reaches the stages, not only those the settings sources hand out.
DocSettings SettingsFrom(const uint8_t* p) {
  DocSettings doc = BuiltinSettings();
  doc.mode = Int8At(p + 0);
  doc.rotate = Int8At(p + 1);
  doc.MirrorImage = p[2] & 1;
  doc.NegativeImage = (p[2] >> 1) & 1;
  doc.LabelLocate = (p[2] >> 2) & 1;
  doc.mediaType = Int8At(p + 3);
  doc.SavePaper = Int8At(p + 4);
  doc.width_mm = Int16At(p + 5);
  doc.height_mm = Int16At(p + 7);
  doc.horizontal = Int16At(p + 9);
  doc.vertical = Int16At(p + 11);
  doc.FeedBefDoc = Int8At(p + 13);
  doc.FeedAftDoc = Int8At(p + 14);
  doc.FeedBefPage = doc.FeedAftPage = Int8At(p + 15);
  return doc;
}

// A small two-page job (a grey ramp, then two copies of a short dark page)
// that the settings target prints with the settings it read.
const std::vector<uint8_t>& SampleJob() {
  static const std::vector<uint8_t> job = [] {
    std::vector<uint8_t> bytes;
    const int fd = memfd_create("kestrel-sample", 0);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
    const struct {
      unsigned width, height, copies;
    } pages[] = {{40, 30, 1}, {13, 9, 2}};
    for (const auto& page : pages) {
      cups_page_header2_t h = GreyRasterHeader(page.width, page.height, page.copies);
      cupsRasterWriteHeader2(raster, &h);
      std::vector<uint8_t> pixels(size_t{page.width} * page.height);
      for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 / page.width);
      cupsRasterWritePixels(raster, pixels.data(), static_cast<unsigned>(pixels.size()));
    }
    cupsRasterClose(raster);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(end));
    Require(::pread(fd, bytes.data(), bytes.size(), 0) == end, "reading the sample job failed");
    ::close(fd);
    return bytes;
  }();
  return job;
}

}  // namespace

int FuzzRaster(const uint8_t* data, size_t size) {
  if (size < kRasterSettingsBytes) return 0;
  const DocSettings doc = SettingsFrom(data);
  // The last settings byte: below 128 no cancellation, else after write 1 to 128.
  const uint8_t cancel = data[kRasterSettingsBytes - 1];
  const uint32_t cancel_after = cancel < 128 ? 0 : cancel - 127u;
  const MemoryFile raster(data + kRasterSettingsBytes, size - kRasterSettingsBytes);
  PrintRaster(doc, raster, cancel_after);
  return 0;
}

int FuzzSettings(const uint8_t* data, size_t size) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::string option_text(reinterpret_cast<const char*>(data),
                                nul != nullptr ? static_cast<size_t>(nul - data) : size);
  std::optional<MemoryFile> ppd;
  if (nul != nullptr) ppd.emplace(nul + 1, size - static_cast<size_t>(nul + 1 - data));
  const std::string ppd_path = ppd ? ppd->Path() : std::string();

  DocSettings doc{};
  cups_option_t* options = nullptr;
  const int num_options = cupsParseOptions(option_text.c_str(), 0, &options);
  set_pstops_options(doc, num_options, options, ppd ? ppd_path.c_str() : nullptr, QuietJob());
  cupsFreeOptions(num_options, options);

  const std::vector<uint8_t>& job = SampleJob();
  PrintRaster(doc, MemoryFile(job.data(), job.size()), 0);
  return 0;
}

int FuzzPageSize(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const PageSizeSource source =
      (data[0] & 1) != 0 ? PageSizeSource::Ppd : PageSizeSource::JobOption;
  DocSettings doc = BuiltinSettings();
  doc.max_width = Int16At(data + 1);
  const DocSettings before = doc;
  const std::string value(reinterpret_cast<const char*>(data + 3), size - 3);
  parse_page_size(doc, value.c_str(), source, QuietJob());

  // Every outcome is a paper the page loop can fit to, and nothing else changes.
  Require(doc.width_mm >= 1 && doc.height_mm >= 1, "a paper size below 1 mm");
  DocSettings rest = doc;
  rest.width_mm = before.width_mm;
  rest.height_mm = before.height_mm;
  Require(std::memcmp(&rest, &before, sizeof rest) == 0, "a setting besides the paper changed");
  return 0;
}

int FuzzPreview(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const preview::DecodedStream decoded = preview::DecodeStream(bytes);
  uint64_t end = 0;
  for (const preview::Command& c : decoded.commands) {
    Require(c.offset == end && c.length > 0, "commands do not tile the stream");
    end = c.offset + c.length;
    if (c.kind != preview::CommandKind::kBand) continue;
    // Touch the first and the last row, so that a band reaching past the
    // stream shows as a read outside the input.
    const auto first = preview::BandRow(bytes, c, 0);
    const auto last = preview::BandRow(bytes, c, c.rows - 1);
    Require(first.data()[first.size() - 1] == data[c.picture_offset + c.width_bytes - 1] &&
                last.data()[last.size() - 1] == data[c.offset + c.length - 1],
            "band rows outside the band");
  }
  Require(end <= size, "commands beyond the stream");
  Require(decoded.error.has_value() || end == size, "a clean decode that stops short");
  preview::CheckDocument(decoded.commands, size);
  preview::FormatSummary(preview::SummarizeStream(bytes, decoded.commands));
  preview::FormatListing(bytes, decoded);
  return 0;
}

}  // namespace kestrel::fuzz
