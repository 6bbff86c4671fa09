// kestrel-fuzz-seeds DIR: writes the seed corpora of the fuzz targets into
// DIR/<target>/seed-<name>. Raster seeds are written by libcups's own raster
// writer (the byte-swapped and version 1 forms made from them); printer
// stream seeds are what the page loop writes for those jobs.
#include <cups/raster.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/doc_settings.h"
#include "filter/page_loop.h"
#include "printer/output_sink.h"
#include "raster/grey_raster_header.h"
#include "raster/raster_forms.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The size of one raster page. The header and the pixels both follow `width` and `height`, while
// the claimed values replace header fields alone, so a seed can announce a page its data does not
// match. Since 0 means not claimed, a page of zero rows needs `height` itself to be 0.
struct Page {
  uint32_t width;   // bytes per line, and cupsWidth unless `claimed_width` is set
  uint32_t height;  // rows written
  uint32_t copies = 1;
  uint32_t claimed_height = 0;  // the header's cupsHeight when not 0
  uint32_t claimed_width = 0;   // the header's cupsWidth when not 0
};

// A ramp with a dark block, so that every halftone mode and the trimming
// have something to find.
Bytes Pixels(const Page& page) {
  // Widening before the multiplication keeps the product out of 32-bit arithmetic. A height of 0
  // gives an empty vector.
  Bytes pixels(size_t{page.width} * page.height);
  // For a 24 by 30 page the black block covers rows 11 to 14 and columns 7 to 11, because both
  // comparisons are strict. A page of 4 rows gets no block, as no row lies strictly between 1 and
  // 2. Outside the block the ramp falls from 255 and wraps after 256 steps.
  for (uint32_t r = 0; r < page.height; ++r)
    for (uint32_t c = 0; c < page.width; ++c)
      pixels[size_t{r} * page.width + c] =
          (r > page.height / 3 && r < page.height / 2 && c > page.width / 4 && c < page.width / 2)
              ? 0
              : static_cast<uint8_t>(255 - (r * 5 + c * 3) % 256);
  return pixels;
}

// Encodes the pages in order through libcups into a memory file, then copies the whole file out.
// `mode` picks the stream encoding, so the same pages can be had plain, compressed or as PWG
// raster.
Bytes Raster(const std::vector<Page>& pages, cups_mode_t mode) {
  const int fd = memfd_create("seed", 0);
  cups_raster_t* raster = cupsRasterOpen(fd, mode);
  for (const Page& page : pages) {
    cups_page_header2_t h = kestrel::GreyRasterHeader(page.width, page.height, page.copies);
    // The overrides come after the header is built and before it is written, so the other header
    // fields still describe the real row length and the data that follows.
    if (page.claimed_width != 0) h.cupsWidth = page.claimed_width;
    if (page.claimed_height != 0) h.cupsHeight = page.claimed_height;
    cupsRasterWriteHeader2(raster, &h);
    Bytes pixels = Pixels(page);
    // A page without rows leaves only its header in the stream, and the next page's header follows
    // at once.
    if (!pixels.empty())
      cupsRasterWritePixels(raster, pixels.data(), static_cast<unsigned>(pixels.size()));
  }
  // Closing the raster stream leaves the descriptor open, so the file can still be measured and
  // read below.
  cupsRasterClose(raster);
  // The end offset is the file's size. pread takes its own offset, so no rewind is needed, and a
  // short read aborts rather than yield a truncated seed.
  Bytes bytes(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  ::close(fd);
  return bytes;
}

// The raster target's 17 settings bytes (see fuzz/targets.h).
struct Settings {
  int8_t mode = 0, rotate = 0;
  uint8_t flags = 0;  // 1 mirror, 2 negative, 4 label locate
  int8_t media = 0, save_paper = 0;
  int16_t width_mm = 210, height_mm = 297, horizontal = 0, vertical = 0;
  int8_t feed_bef_doc = 0, feed_aft_doc = 0, feed_page = 0;
  uint8_t cancel = 0;  // >= 128: cancel after write cancel - 127

  // The order and widths must match SettingsFrom in fuzz/targets.cpp: five single bytes, four
  // 16-bit values, three feeds and the cancel byte make 5 + 8 + 3 + 1 = 17. A field added here
  // without its counterpart there would shift the raster data.
  Bytes Encode() const {
    Bytes b = {uint8_t(mode), uint8_t(rotate), flags, uint8_t(media), uint8_t(save_paper)};
    for (int16_t v : {width_mm, height_mm, horizontal, vertical}) {
      // Low byte first, as Int16At reads it: 297 is 0x0129 and becomes 29 01, and -1 becomes FF
      // FF. Going through uint16_t makes the shift work on the plain bit pattern of a negative
      // value.
      b.push_back(uint8_t(uint16_t(v) & 0xFF));
      b.push_back(uint8_t(uint16_t(v) >> 8));
    }
    for (int8_t v : {feed_bef_doc, feed_aft_doc, feed_page}) b.push_back(uint8_t(v));
    // This has to stay last, since FuzzRaster takes the cancel byte from the final settings
    // position.
    b.push_back(cancel);
    return b;
  }
};

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SeedWriter {
 public:
  explicit SeedWriter(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Creates the target's directory on demand. An existing seed of the same name is replaced, so
  // names must be unique within a target.
  void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir_ / target);
    std::ofstream file(dir_ / target / ("seed-" + name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // Copies by the string's length, so no terminating NUL is added. For a settings seed this means
  // the target sees no PPD at all.
  void Write(const std::string& target, const std::string& name, const std::string& text) {
    Write(target, name, Bytes(text.begin(), text.end()));
  }

 private:
  std::filesystem::path dir_;
};

// What the page loop writes for `raster` under `doc`.
Bytes PrinterStream(const kestrel::DocSettings& doc, const Bytes& raster) {
  const int fd = memfd_create("job", 0);
  // The write leaves the offset at the end, so the rewind after it is needed for libcups to read
  // from the first byte.
  if (::write(fd, raster.data(), raster.size()) != static_cast<ssize_t>(raster.size()))
    std::abort();
  ::lseek(fd, 0, SEEK_SET);
  cups_file_t* input = cupsFileOpenFd(fd, "r");
  kestrel::VectorSink sink;
  FILE* status = std::fopen("/dev/null", "w");
  // An empty JobContext logs nothing, never cancels and refuses no allocation, so the settings and
  // the raster alone shape the stream.
  kestrel::print_bitmap(doc, input, {sink, status}, kestrel::JobContext{});
  std::fclose(status);
  // This also closes the descriptor, which is why there is no separate close as in Raster.
  cupsFileClose(input);
  return sink.Bytes();
}

void RasterSeeds(SeedWriter& out) {
  const Page small{24, 30};
  const Bytes plain = Raster({small}, CUPS_RASTER_WRITE);
  const Bytes compressed = Raster({small}, CUPS_RASTER_WRITE_COMPRESSED);
  out.Write("raster", "plain-threshold", Cat(Settings{}.Encode(), plain));
  out.Write("raster", "compressed-diffusion-turned",
            Cat(Settings{.mode = 4, .rotate = 2}.Encode(), compressed));
  out.Write("raster", "pwg-dither-mirror-negative-trim",
            Cat(Settings{.mode = 2, .flags = 3, .save_paper = 15}.Encode(),
                Raster({{40, 60}}, CUPS_RASTER_WRITE_PWG)));
  // Cancel byte 133 means after write 133 - 127 = 6.
  out.Write("raster", "two-pages-copies-cancelled",
            Cat(Settings{.media = 2, .cancel = 133}.Encode(),
                Raster({{16, 30, 3}, {8, 10, 2}}, CUPS_RASTER_WRITE_COMPRESSED)));
  out.Write("raster", "fit-to-small-paper-offsets",
            Cat(Settings{.mode = 3,
                         .rotate = 3,
                         .width_mm = 2,
                         .height_mm = 3,
                         .horizontal = -1,
                         .vertical = 5}
                    .Encode(),
                plain));
  out.Write("raster", "label-feeds",
            Cat(Settings{.mode = 1,
                         .flags = 4,
                         .media = 1,
                         .feed_bef_doc = 40,
                         .feed_aft_doc = 31,
                         .feed_page = 7}
                    .Encode(),
                compressed));
  // Four rows of data stand behind a header claiming 4294967289 rows. At 8 pixels a row that is
  // over 34 thousand million pixels, far above kMaxPagePixels.
  out.Write("raster", "height-beyond-bound",
            Cat(Settings{}.Encode(), Raster({{8, 4, 1, 0xFFFFFFF9u}}, CUPS_RASTER_WRITE)));
  // The header promises 40 rows but only 10 are written, so the input ends while the page is still
  // being read.
  out.Write(
      "raster", "page-cut-short",
      Cat(Settings{.mode = 4}.Encode(), Raster({{24, 10, 1, 40}}, CUPS_RASTER_WRITE_COMPRESSED)));
  // The 0 keeps the real height, and 100 is claimed as the width over rows of 24 bytes.
  out.Write("raster", "width-not-bytes-per-line",
            Cat(Settings{}.Encode(), Raster({{24, 12, 1, 0, 100}}, CUPS_RASTER_WRITE)));
  out.Write("raster", "zero-height-then-page",
            Cat(Settings{}.Encode(), Raster({{8, 0}, {8, 8}}, CUPS_RASTER_WRITE)));
  out.Write("raster", "byte-swapped-compressed",
            Cat(Settings{.mode = 2}.Encode(), kestrel::raster::ByteSwappedRaster(compressed)));
  out.Write("raster", "byte-swapped-plain",
            Cat(Settings{}.Encode(), kestrel::raster::ByteSwappedRaster(plain)));
  out.Write("raster", "version-1",
            Cat(Settings{}.Encode(), kestrel::raster::Version1Raster(plain)));
}

// Options argument, NUL, PPD text.
void SettingsSeeds(SeedWriter& out) {
  // Goes in front of every PPD text below, because a PPD has to begin with its *PPD-Adobe line.
  const std::string ppd_head =
      "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n*ModelName: \"Fuzz\"\n*NickName: \"Fuzz\"\n"
      "*PCFileName: \"FUZZ.PPD\"\n*Product: \"(Fuzz)\"\n*Manufacturer: \"Fuzz\"\n"
      "*PSVersion: \"(3010.000) 0\"\n";
  const std::string defaults =
      "*DefaultDarkness: 3\n*DefaultPrintSpeed: 45\n*DefaultHorizontal: 2\n*DefaultVertical: -1\n"
      "*DefaultMediaType: 2\n*DefaultPrintMode: 4\n*DefaultRotate: 1\n*DefaultImgMirror: 1\n"
      "*DefaultImgNegative: 0\n*DefaultFeed: 1\n*DefaultGapHeight: 3\n*DefaultGapOffset: 0\n"
      "*DefaultSavePaperLeft: 1\n*DefaultSavePaperRight: 0\n*DefaultSavePaperUp: 1\n"
      "*DefaultSavePaperDown: 0\n*DefaultSavePaper: 0\n*DefaultLabelLocate: 1\n"
      "*DefaultFeedBefDoc: 5\n*DefaultFeedAftDoc: 31\n*DefaultFeedBefPage: 2\n"
      "*DefaultFeedAftPage: 65\n*DefaultCutter: 1\n*DefaultCashDrawer: 0\n*DefaultBuzzer: 1\n"
      "*DefaultPageFrontLogo: 0\n*DefaultPageTailLogo: 0\n";
  const std::string custom =
      "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: w226h566\n"
      "*PageSize w226h566/80 x 200 mm: \"<</PageSize[226 566]>>setpagedevice\"\n"
      "*CloseUI: *PageSize\n*MaxMediaWidth: \"226.77\"\n*MaxMediaHeight: \"14400\"\n"
      "*HWMargins: 0 0 0 0\n*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 "
      "roll]>>setpagedevice\"\n"
      "*ParamCustomPageSize Width: 1 points 36 226.77\n*ParamCustomPageSize Height: 2 points 36 "
      "14400\n"
      "*ParamCustomPageSize WidthOffset: 3 points 0 0\n*ParamCustomPageSize HeightOffset: 4 points "
      "0 0\n"
      "*ParamCustomPageSize Orientation: 5 int 0 0\n";
  const std::string all_options =
      "Darkness=5 PrintSpeed=70 Horizontal=1 Vertical=2 MediaType=0 PrintMode=3 Rotate=2 "
      "ImgMirror=1 ImgNegative=1 Feed=0 GapHeight=2 GapOffset=1 LabelLocate=0 FeedBefDoc=31 "
      "FeedAftDoc=2 FeedBefPage=1 FeedAftPage=1 Cutter=1 CashDrawer=1 Buzzer=0 PageFrontLogo=1 "
      "PageTailLogo=1 SavePaper=15 SavePaperLeft=0 SavePaperRight=1 SavePaperUp=1 SavePaperDown=1 "
      "PageSize=Custom.60x40mm";
  // FuzzSettings splits at the first NUL, so `options` must not contain one. Empty options put the
  // NUL first, which leaves the PPD as the only source named in the seed.
  auto with_ppd = [](const std::string& options, const std::string& ppd) {
    Bytes b(options.begin(), options.end());
    b.push_back(0);
    b.insert(b.end(), ppd.begin(), ppd.end());
    return b;
  };
  out.Write("settings", "all-options-no-ppd", all_options);
  out.Write("settings", "ppd-defaults", with_ppd("", ppd_head + defaults));
  // Darkness and SavePaperLeft exceed 16 bits: low16 turns 70000 into 4464 and 65536 into 0.
  out.Write("settings", "ppd-custom-size-and-options",
            with_ppd("PageSize=Custom.3.15x7.87in Darkness=70000 SavePaperLeft=65536",
                     ppd_head + custom + defaults));
  out.Write("settings", "quoted-and-odd-options",
            with_ppd("PageSize='Custom.100x150mm' Rotate=\"3\" darkness=2 Darkness=-1 "
                     "ImgMirror={1} PrintSpeed=99999999999 noFeed GapHeight=1e30",
                     ppd_head + "*DefaultPageSize: Custom.0.08x0.2m\n*DefaultDarkness: nan\n"));
  // The option and the PPD default name different sizes, so the two sources compete.
  out.Write("settings", "ppd-page-size-named",
            with_ppd("PageSize=w164h4000", ppd_head + "*DefaultPageSize: w288h432\n"));
}

// Variant byte (bit 0: PPD), max_width little-endian, value.
void PageSizeSeeds(SeedWriter& out) {
  const struct {
    const char* name;
    uint8_t variant;
    int16_t max_width;
    const char* value;
  } seeds[] = {
      {"custom-mm", 0, 80, "Custom.80x200mm"},
      {"custom-cm", 0, 80, "Custom.8x20cm"},
      {"custom-in", 0, 80, "Custom.3.15x7.87in"},
      {"custom-pt", 0, 80, "Custom.226.77x566.93pt"},
      {"custom-no-unit", 0, 80, "Custom.226.77x566.93"},
      {"custom-ft", 0, 80, "Custom.0.25x0.5ft"},
      {"custom-scaled", 0, 72, "Custom.120x300mm"},
      {"custom-no-ppd", 0, 0, "Custom.80x200mm"},
      {"ppd-custom-metres", 1, 0, "Custom.0.08x0.2m"},
      {"ppd-custom-mm", 1, 0, "Custom.100x150mm"},
      {"named", 0, 80, "w226h566"},
      {"named-ppd", 1, 80, "w164h4000"},
      {"named-no-height", 0, 80, "w576"},
      {"custom-huge", 0, 80, "Custom.1e30x-1e30mm"},
      {"custom-nan", 1, -1, "Custom.nanxinfmm"},
  };
  for (const auto& s : seeds) {
    // Matches what FuzzPageSize reads: variant, then max_width low byte first, then the text from
    // byte 3. A max_width of 80 becomes 50 00 in hex.
    Bytes b = {s.variant, uint8_t(uint16_t(s.max_width) & 0xFF),
               uint8_t(uint16_t(s.max_width) >> 8)};
    // The terminating NUL is left out, as the target takes the value's length from the input size.
    b.insert(b.end(), s.value, s.value + std::char_traits<char>::length(s.value));
    out.Write("page_size", s.name, b);
  }
}

void PreviewSeeds(SeedWriter& out) {
  kestrel::DocSettings doc{};
  doc.darkness = 1;
  doc.width_mm = 210;
  doc.height_mm = 297;
  // All four streams come from this one raster, so they differ only through the settings changed
  // in the loop.
  const Bytes raster = Raster({{16, 30, 2}, {24, 10}}, CUPS_RASTER_WRITE);
  for (int16_t media : {0, 1, 2, 3}) {
    doc.mediaType = media;
    // `doc` is reused from pass to pass, so these settings are written back to 0 when they do not
    // apply. Otherwise the feeds of 35 from media 0 would carry over into the later streams.
    doc.LabelLocate = media == 1 ? 1 : 0;
    doc.FeedBefDoc = doc.FeedAftPage = media == 0 ? 35 : 0;
    const Bytes stream = PrinterStream(doc, raster);
    out.Write("preview", "media-" + std::to_string(media), stream);
    // The cut is a fixed byte count, so the stream must be at least 40 bytes long, and a change to
    // what precedes the first band's picture moves where the cut falls.
    if (media == 2) out.Write("preview", "cut-in-band", Bytes(stream.begin(), stream.begin() + 40));
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrel-fuzz-seeds DIR\n");
    return 2;
  }
  SeedWriter out(argv[1]);
  // Each call fills its own target directory and none reads another's output, so their order is
  // free.
  RasterSeeds(out);
  SettingsSeeds(out);
  PageSizeSeeds(out);
  PreviewSeeds(out);
  return 0;
}
