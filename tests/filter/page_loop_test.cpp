// The page loop in-process, with settings the test sets and every buffer's
// allocation failure reachable through the allocation seam.
#include "filter/page_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "filter/cancel.h"
#include "filter/expected_stream.h"
#include "filter/page_memory.h"

namespace kestrel::test {
namespace {

struct LoopRun {
  VectorSink printer;
  std::string status;
  int result = -1;
};

LoopRun RunLoop(const DocSettings& doc, const Bytes& raster) {
  LoopRun run;
  const std::string path = WriteFile("loop.ras", raster);
  cups_file_t* input = cupsFileOpen(path.c_str(), "r");
  EXPECT_NE(input, nullptr);
  FILE* status = std::tmpfile();
  run.result = print_bitmap(doc, input, {run.printer, status});
  cupsFileClose(input);
  std::rewind(status);
  char line[256];
  while (std::fgets(line, sizeof line, status)) run.status += line;
  std::fclose(status);
  return run;
}

class PageLoop : public ::testing::Test {
 protected:
  void TearDown() override {
    SetAllocationRefusal({});
    SetJobCancelled(false);
  }
  static void Refuse(BufferKind refused) {
    SetAllocationRefusal([refused](BufferKind kind, uint64_t) { return kind == refused; });
  }
};

TEST_F(PageLoop, RoadOfOnePage) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  doc.width_mm = 72;
  RasterPage page = Pattern(576, 48);
  const LoopRun run = RunLoop(doc, RasterBytes({page}));
  EXPECT_EQ(run.status, "PAGE: 1 1\n");
  const Bytes bits = PackThreshold128(page);
  EXPECT_TRUE(BytesEqual(
      run.printer.Bytes(),
      Cat({Bytes{0x10, 0xFF, 0xF1, 0x02, 0x10, 0x40, 0x1F, 0x80, 0x01, 0x30, 0x10, 0xFF, 0x10, 0x00,
                 0x01},
           Bytes{0x1F, 0x11, 0x51}, Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x18, 0x00},
           Bytes(bits.begin(), bits.begin() + 1728),
           Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x18, 0x00},
           Bytes(bits.begin() + 1728, bits.end()), Bytes{0x1D, 0x0C, 0x1F, 0x11, 0x50},
           Bytes{0x10, 0xFF, 0xF1, 0x45}})));
  // The printer is flushed after the page and after the epilogue.
  EXPECT_EQ(run.printer.flushes, 2);
}

TEST_F(PageLoop, FailedPictureOrPackedPageEndsTheJobWithTheEpilogue) {
  for (BufferKind kind : {BufferKind::GrayPage, BufferKind::BitPage}) {
    // The second page's buffer is the one refused.
    int seen = 0;
    SetAllocationRefusal(
        [&seen, kind](BufferKind k, uint64_t) { return k == kind && ++seen == 2; });
    const std::vector<RasterPage> pages{Pattern(1680, 8), Pattern(1680, 16), Pattern(1680, 8)};
    const LoopRun run = RunLoop(ExpectedBuiltinSettings(), RasterBytes(pages));
    EXPECT_EQ(run.status, "PAGE: 1 1\nPAGE: 2 1\nERROR: Unable to allocate memory\n");
    EXPECT_TRUE(BytesEqual(run.printer.Bytes(), BuiltinJob({pages[0]})));
    EXPECT_EQ(run.result, 0);
  }
}

TEST_F(PageLoop, DiffusionWithoutMemoryFallsBackToOrderedDitherWithAWarning) {
  Refuse(BufferKind::DiffusionState);
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mode = 4;
  const LoopRun run = RunLoop(doc, RasterBytes({RasterPage::Filled(1680, 8, 128)}));
  EXPECT_EQ(
      run.status,
      "PAGE: 1 1\nWARNING: Not enough memory for error diffusion, page 1 printed with ordered "
      "dither\n");
  doc.mode = 2;
  SetAllocationRefusal({});
  const LoopRun dither = RunLoop(doc, RasterBytes({RasterPage::Filled(1680, 8, 128)}));
  EXPECT_TRUE(BytesEqual(run.printer.Bytes(), dither.printer.Bytes()));
}

TEST_F(PageLoop, CancelledJobPrintsNoFurtherPage) {
  SetJobCancelled(true);
  const LoopRun run = RunLoop(ExpectedBuiltinSettings(), RasterBytes({Pattern(1680, 8)}));
  EXPECT_EQ(run.status, "");
  EXPECT_TRUE(BytesEqual(run.printer.Bytes(), Cat({Prologue(0x10, 0x01), kDocTrailer})));
  // Cancelled before its first page, the job is not a failed one.
  EXPECT_EQ(run.result, 0);
}

// Notes how much of the status text had been written at each flush of the
// printer stream.
class FlushWatch final : public OutputSink {
 public:
  explicit FlushWatch(FILE* status) : status_(status) {}
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  void Flush() override { status_at_flush.push_back(std::ftell(status_)); }
  Bytes bytes;
  std::vector<long> status_at_flush;

 private:
  FILE* status_;
};

TEST_F(PageLoop, NoPageIsReportedAfterTheFlushedEpilogue) {
  const std::string path = WriteFile("loop.ras", RasterBytes({}));
  cups_file_t* input = cupsFileOpen(path.c_str(), "r");
  ASSERT_NE(input, nullptr);
  FILE* status = std::tmpfile();
  FlushWatch printer(status);
  EXPECT_EQ(print_bitmap(ExpectedBuiltinSettings(), input, {printer, status}), 1);
  cupsFileClose(input);
  EXPECT_TRUE(BytesEqual(printer.bytes, Cat({Prologue(0x10, 0x01), kDocTrailer})));
  EXPECT_EQ(printer.status_at_flush, std::vector<long>{0});
  std::rewind(status);
  char line[256] = {};
  EXPECT_NE(std::fgets(line, sizeof line, status), nullptr);
  EXPECT_STREQ(line, "ERROR: No pages found\n");
  std::fclose(status);
}

TEST_F(PageLoop, CopiesAreLimitedTo9999) {
  RasterPage page = RasterPage::Filled(8, 8, 255, 2147483647u);
  const LoopRun run = RunLoop(ExpectedBuiltinSettings(), RasterBytes({page}));
  EXPECT_EQ(run.status, "PAGE: 1 9999\n");
  // Prologue, then 9999 copies of one band header and its bytes, then the trailer.
  EXPECT_EQ(run.printer.writes.size(), 2u + 2u * 9999u);
}

TEST_F(PageLoop, ZeroCopiesPrintNothingForThePage) {
  const LoopRun run =
      RunLoop(ExpectedBuiltinSettings(), RasterBytes({RasterPage::Filled(8, 8, 0, 0)}));
  EXPECT_EQ(run.status, "PAGE: 1 0\n");
  EXPECT_TRUE(BytesEqual(run.printer.Bytes(), Cat({Prologue(0x10, 0x01), kDocTrailer})));
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// A compressed page that no whole-picture stage needs is converted block by
// block as it is read; it must print exactly as the same page read whole.
TEST(ConvertedAsRead, PrintsExactlyAsTheWholePicture) {
  RasterPage page = RasterPage::Filled(576, 203, 255);
  for (uint32_t r = 0; r < page.height; ++r)
    for (uint32_t c = 0; c < page.bytes_per_line; ++c)
      page.at(r, c) = uint8_t((r * 5 + c * 3 + (r * c) % 17) % 256);
  const Bytes whole = RasterBytes({page});
  const Bytes as_read = RasterBytes({page}, CUPS_RASTER_WRITE_COMPRESSED);
  for (int16_t mode : {int16_t{0}, int16_t{1}, int16_t{2}, int16_t{3}, int16_t{7}}) {
    for (int tone : {0, 1, 2, 3}) {
      DocSettings doc = ExpectedBuiltinSettings();
      doc.width_mm = 72;
      doc.mode = mode;
      doc.NegativeImage = int16_t(tone & 1);
      doc.MirrorImage = int16_t(tone & 2);
      doc.horizontal = 1;
      const LoopRun want = RunLoop(doc, whole);
      const LoopRun got = RunLoop(doc, as_read);
      EXPECT_TRUE(BytesEqual(got.printer.Bytes(), want.printer.Bytes()))
          << "mode " << mode << " tone " << tone;
    }
  }
}

TEST(ConvertedAsRead, OddWidthsAndRefusedBlock) {
  // 100 bytes a row: rows are read a call each and converted as read.
  const RasterPage page = Pattern(100, 77);
  const LoopRun run = RunLoop(ExpectedBuiltinSettings(), RasterBytes({page}));
  EXPECT_TRUE(BytesEqual(run.printer.Bytes(), BuiltinJob({page})));
  SetAllocationRefusal([](BufferKind kind, uint64_t) { return kind == BufferKind::GrayPage; });
  const LoopRun refused = RunLoop(ExpectedBuiltinSettings(), RasterBytes({page}));
  SetAllocationRefusal({});
  EXPECT_EQ(refused.status, "PAGE: 1 1\nERROR: Unable to allocate memory\n");
  EXPECT_TRUE(BytesEqual(refused.printer.Bytes(), Cat({Prologue(0x10, 0x01), kDocTrailer})));
}

}  // namespace
}  // namespace kestrel::test
