// The page transforms through the real filter program: offsets over a whole
// job, the centring shift on the built-in paper, a quarter turn, trimming by
// media type, and pages whose fit needs 64-bit index arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter/expected_stream.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

const Bytes kMediaLead{0x1F, 0x11, 0x51};
const Bytes kMediaTrail{0x1D, 0x0C, 0x1F, 0x11, 0x50};

// 72 x 297 mm paper: a 576-pixel page is exactly as wide.
const std::string kPaper72 = "PageSize=w204h842";

// Every row of a packed page moved `across` bytes to the right.
Bytes MovedRight(const Bytes& bits, int32_t line_bytes, int32_t across) {
  Bytes moved(bits.size(), 0);
  for (size_t row = 0; row < bits.size(); row += size_t(line_bytes))
    for (int32_t c = 0; c + across < line_bytes; ++c)
      moved[row + size_t(c + across)] = bits[row + size_t(c)];
  return moved;
}

// The log lines of one page's stages, from "Rote++" to "Scale--".
std::vector<std::string> StageLines(const std::vector<std::string>& log) {
  std::vector<std::string> lines;
  for (const auto& line : log)
    if (line.rfind("Rote", 0) == 0 || line.rfind("SavePaper", 0) == 0 ||
        line.rfind("Down", 0) == 0 || line.rfind("Scale", 0) == 0)
      lines.push_back(line);
  return lines;
}

TEST(TransformsThroughTheFilter, HorizontalOffsetShiftsEveryPageByTheSameTwoBytes) {
  const std::vector<RasterPage> pages{Pattern(576, 24), Pattern(576, 30)};
  const FilterRun run = RunFilterOnRaster(RasterBytes(pages), "Horizontal=2 " + kPaper72);
  Bytes want = Prologue(0x10, 0x01);
  for (const auto& page : pages)
    want = Cat({want, Bands(MovedRight(PackThreshold128(page), 72, 2), 72)});
  EXPECT_TRUE(BytesEqual(run.out, Cat({want, kDocTrailer})));
}

TEST(TransformsThroughTheFilter, NarrowPageOnTheBuiltinPaperKeepsItsFirstThreeBytes) {
  const RasterPage page = Pattern(576, 24);
  const FilterRun run = RunFilterOnRaster(RasterBytes({page}));
  // (210 - 72) x 4 dots = 69 bytes to the right: each row keeps its first 3
  // bytes, at bytes 69 to 71.
  const Bytes packed = PackThreshold128(page);
  Bytes want_bits;
  for (size_t row = 0; row < 24; ++row)
    want_bits = Cat(
        {want_bits, Repeat(0, 69),
         Bytes(packed.begin() + ptrdiff_t(row * 72), packed.begin() + ptrdiff_t(row * 72 + 3))});
  EXPECT_TRUE(BytesEqual(run.out, Cat({Prologue(0x10, 0x01), Bands(want_bits, 72), kDocTrailer})));
}

TEST(TransformsThroughTheFilter, QuarterTurnOfA16By8Page) {
  RasterPage page = RasterPage::Filled(16, 8, 255);
  page.at(0, 0) = 0;   // top left: lands top right
  page.at(0, 15) = 0;  // top right: lands bottom right
  page.at(7, 0) = 0;   // bottom left: lands top left
  page.at(7, 14) = 0;
  const FilterRun run = RunFilterOnRaster(RasterBytes({page}), "Rotate=2");
  const Bytes turned{0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x01};
  EXPECT_TRUE(
      BytesEqual(run.out, Cat({Prologue(0x10, 0x01), BandHeader(1, 16), turned, kDocTrailer})));
  EXPECT_EQ(StageLines(run.log),
            (std::vector<std::string>{"Rote++: width=2,height=8", "Rote--: width=1,height=16",
                                      "SavePaper++: 0", "SavePaper--: width=1,height=16",
                                      "Scale--: width=1,height=16"}));
}

// A 576 x 200 page with one black block at rows 100 to 103, columns 296 to
// 303 (byte 37), and the trim mask 15.
RasterPage BlockPage() {
  RasterPage page = RasterPage::Filled(576, 200, 255);
  for (uint32_t r = 100; r <= 103; ++r)
    for (uint32_t c = 296; c <= 303; ++c) page.at(r, c) = 0;
  return page;
}

TEST(TransformsThroughTheFilter, TrimsOnMediaType0) {
  const FilterRun run =
      RunFilterOnRaster(RasterBytes({BlockPage()}), "MediaType=0 SavePaper=15 " + kPaper72);
  // Kept: columns 272 to 327 and rows 76 to 127, 56 x 52, rounded to 56 x 56;
  // the block is at rows 24 to 27, byte 3. The 7-byte page is widened to the
  // paper and moved right by its centring shift, 32 bytes, to the middle of
  // the paper: the block prints at byte 35 of 72.
  Bytes trimmed(72 * 56, 0);
  for (size_t r = 24; r <= 27; ++r) trimmed[r * 72 + 35] = 0xFF;
  EXPECT_TRUE(BytesEqual(run.out, Cat({Prologue(0x10, 0x01), Bands(trimmed, 72), kDocTrailer})));
  EXPECT_EQ(
      StageLines(run.log),
      (std::vector<std::string>{"Rote++: width=72,height=200", "Rote--: width=72,height=200",
                                "SavePaper++: 15", "Down in: 199", "Down out: 127",
                                "SavePaper--: width=7,height=56", "Scale--: width=7,height=56"}));
}

TEST(TransformsThroughTheFilter, DoesNotTrimOnMediaType1) {
  const RasterPage page = BlockPage();
  const FilterRun run =
      RunFilterOnRaster(RasterBytes({page}), "MediaType=1 SavePaper=15 " + kPaper72);
  EXPECT_TRUE(
      BytesEqual(run.out, Cat({Prologue(0x20, 0x01), kMediaLead, Bands(PackThreshold128(page), 72),
                               kMediaTrail, kDocTrailer})));
  EXPECT_EQ(StageLines(run.log),
            (std::vector<std::string>{"Rote++: width=72,height=200", "Rote--: width=72,height=200",
                                      "SavePaper++: 15", "SavePaper--: width=72,height=200",
                                      "Scale--: width=72,height=200"}));
}

// 16 x 300000 on 16 x 32766 mm: 262128 rows, each 8 black pixels centred at
// pixel 60 of 128. The row picks i x 300000 pass 2^31.
TEST(TransformsThroughTheFilter, ScalesAVeryLongPage) {
  const FilterRun run =
      RunFilterOnRaster(RasterBytes({RasterPage::Filled(16, 300000, 0)}), "PageSize=w46h92880");
  EXPECT_EQ(run.exit_status, 0);
  Bytes band = BandHeader(16, 24);
  for (int r = 0; r < 24; ++r) band = Cat({band, Repeat(0, 7), {0x0F, 0xF0}, Repeat(0, 7)});
  Bytes want = Prologue(0x10, 0x01);
  for (int i = 0; i < 262128 / 24; ++i) want.insert(want.end(), band.begin(), band.end());
  EXPECT_TRUE(BytesEqual(run.out, Cat({want, kDocTrailer})));
}

// 300000 x 8 on 32766 x 297 mm: 262128 x 6 pixels. The column picks
// j x 300000 pass 2^31.
TEST(TransformsThroughTheFilter, ScalesAVeryWidePage) {
  const FilterRun run =
      RunFilterOnRaster(RasterBytes({RasterPage::Filled(300000, 8, 0)}), "PageSize=w92880h842");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(BytesEqual(
      run.out, Cat({Prologue(0x10, 0x01), Bands(Repeat(0xFF, 32766 * 6), 32766), kDocTrailer})));
}

}  // namespace
}  // namespace kestrel::test
