// A small two-page raster stream cut after every one of its bytes, in the
// page loop: the pages before the cut print whole, the page the cut falls in
// prints the rows that arrived and white for the rest, and a row cut part way
// prints as its first pixels or as white, never with an earlier row's bytes or
// memory that was never written.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "filter/page_loop.h"
#include "preview/stream_decoder.h"
#include "printer/output_sink.h"
#include "support/raster_fixture.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;

constexpr uint32_t kWidth = 16;  // pixels, and so 2 packed bytes a row
const uint32_t kHeights[] = {10, 7};

// The pixels of each row as a 16-bit code, pixel 0 the top bit. Every row of
// the job has its own code, with its first and last pixel set, so that no row
// can pass for another row or for part of one.
uint16_t RowCode(size_t page, uint32_t row) {
  return static_cast<uint16_t>(0x8001u | ((page * 16 + row + 1) * 0x0B4Cu & 0x7FFEu));
}

// The code of a row of which only the first `pixels` pixels arrived.
uint16_t Kept(uint16_t code, uint32_t pixels) {
  return static_cast<uint16_t>(code & ~(0xFFFFu >> pixels));
}

std::vector<test::RasterPage> Job() {
  std::vector<test::RasterPage> pages;
  for (size_t p = 0; p < 2; ++p) {
    test::RasterPage page = test::RasterPage::Filled(kWidth, kHeights[p], 255);
    for (uint32_t r = 0; r < kHeights[p]; ++r)
      for (uint32_t c = 0; c < kWidth; ++c)
        if (RowCode(p, r) & (0x8000u >> c)) page.at(r, c) = 0;
    pages.push_back(page);
  }
  return pages;
}

// Paper as wide as the page (no centring), framing around every page.
DocSettings Settings() {
  DocSettings doc = test::ExpectedBuiltinSettings();
  doc.mediaType = 2;
  doc.width_mm = kWidth / 8;
  return doc;
}

struct Printed {
  std::vector<std::vector<uint16_t>> pages;  // rows as codes
  int page_lines = 0;                        // "PAGE:" lines
};

// Runs the page loop on `raster` and decodes what it printed.
Printed PrintCut(const std::string& path, const Bytes& raster) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(raster.data()), std::streamsize(raster.size()));
  cups_file_t* input = cupsFileOpen(path.c_str(), "r");
  EXPECT_NE(input, nullptr);
  VectorSink sink;
  char* status_text = nullptr;
  size_t status_size = 0;
  FILE* status = open_memstream(&status_text, &status_size);
  print_bitmap(Settings(), input, {sink, status}, JobContext{});
  std::fclose(status);
  cupsFileClose(input);

  Printed printed;
  for (const char* p = status_text; (p = std::strstr(p, "PAGE: ")) != nullptr; ++p)
    ++printed.page_lines;
  std::free(status_text);

  const Bytes out = sink.Bytes();
  const preview::DecodedStream decoded = preview::DecodeStream(out);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  EXPECT_FALSE(preview::CheckDocument(decoded.commands, out.size()));
  for (const preview::Command& c : decoded.commands) {
    if (c.kind == preview::CommandKind::kMediaLead) printed.pages.emplace_back();
    if (c.kind != preview::CommandKind::kBand) continue;
    EXPECT_EQ(c.width_bytes, kWidth / 8);
    if (printed.pages.empty()) break;
    for (uint32_t r = 0; r < c.rows; ++r) {
      const auto row = preview::BandRow(out, c, r);
      printed.pages.back().push_back(static_cast<uint16_t>(row[0] << 8 | row[1]));
    }
  }
  return printed;
}

// How far a printed page got: whole rows, then the pixels of the next row.
struct Progress {
  size_t pages = 0;
  uint32_t rows = 0;
  uint32_t pixels = 0;
  auto operator<=>(const Progress&) const = default;
};
void PrintTo(const Progress& p, std::ostream* os) {
  *os << p.pages << " pages, " << p.rows << " rows and " << p.pixels << " pixels";
}

// Checks one printed page against what the raster holds, and returns the
// rows and pixels it shows.
Progress CheckPage(const std::vector<uint16_t>& rows, size_t page) {
  Progress progress;
  EXPECT_EQ(rows.size(), (kHeights[page] + 7) / 8 * 8) << "page " << page;
  size_t r = 0;
  while (r < rows.size() && r < kHeights[page] && rows[r] == RowCode(page, uint32_t(r))) ++r;
  progress.rows = uint32_t(r);
  if (r < kHeights[page] && r < rows.size()) {
    const uint16_t code = RowCode(page, uint32_t(r));
    // The most pixels that the printed row can stand for.
    bool prefix = false;
    for (uint32_t m = 0; m < kWidth; ++m) {
      if (rows[r] != Kept(code, m)) continue;
      prefix = true;
      progress.pixels = m;
    }
    EXPECT_TRUE(prefix) << "page " << page << " row " << r << " prints " << std::hex << rows[r]
                        << ", neither its first pixels (" << code << ") nor white";
    ++r;
  }
  for (; r < rows.size(); ++r)
    EXPECT_EQ(rows[r], 0) << "page " << page << " row " << r << " not white";
  return progress;
}

class CutStream : public ::testing::TestWithParam<cups_mode_t> {};

TEST_P(CutStream, EveryCutEndsCleanly) {
  const std::vector<test::RasterPage> pages = Job();
  const Bytes raster = test::RasterBytes(pages, GetParam());
  // The second header begins where a stream of the first page alone ends.
  const size_t header_ends[] = {
      4 + sizeof(cups_page_header2_t),
      test::RasterBytes({pages[0]}, GetParam()).size() + sizeof(cups_page_header2_t)};
  const std::string path = test::TempPath("cut");

  Progress last;
  for (size_t cut = 0; cut <= raster.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(raster.size()) +
                 " bytes");
    const Printed printed = PrintCut(path, Bytes(raster.begin(), raster.begin() + long(cut)));
    const size_t headers = size_t{cut >= header_ends[0]} + size_t{cut >= header_ends[1]};
    ASSERT_EQ(printed.pages.size(), headers);
    EXPECT_EQ(printed.page_lines, int(headers));

    Progress progress;
    for (size_t p = 0; p < printed.pages.size(); ++p) {
      const Progress page = CheckPage(printed.pages[p], p);
      if (p + 1 < printed.pages.size()) {
        EXPECT_EQ(page.rows, kHeights[p]) << "an earlier page printed short";
      }
      progress = {p + 1, page.rows, page.pixels};
    }
    // Uncompressed rows arrive byte for byte: the rows and pixels printed
    // are those the cut left, a partial row possibly as white.
    if (GetParam() == CUPS_RASTER_WRITE && headers > 0) {
      const size_t page = headers - 1;
      const size_t arrived = cut - header_ends[page];
      const uint32_t rows = uint32_t(std::min<size_t>(arrived / kWidth, kHeights[page]));
      const uint32_t pixels = rows < kHeights[page] ? uint32_t(arrived % kWidth) : 0;
      EXPECT_EQ(progress.rows, rows);
      const uint16_t code = RowCode(page, rows);
      const uint16_t got = Kept(code, progress.pixels);
      EXPECT_TRUE(got == Kept(code, pixels) || got == 0) << std::hex << got;
    }
    // More input never prints less.
    EXPECT_GE(progress, last);
    last = progress;
  }
  EXPECT_EQ(last, (Progress{2, kHeights[1], 0}));
}

INSTANTIATE_TEST_SUITE_P(Encodings, CutStream,
                         ::testing::Values(CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED),
                         [](const ::testing::TestParamInfo<cups_mode_t>& mode) {
                           return mode.param == CUPS_RASTER_WRITE ? "Uncompressed" : "Compressed";
                         });

}  // namespace
}  // namespace kestrel
