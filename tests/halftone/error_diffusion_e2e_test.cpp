// Halftone mode 4 through the filter program: every page is diffused with
// the gamma of its own mean grey and printed as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "halftone/halftone.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::Cat;
using test::RasterPage;

constexpr uint32_t kWidth = 576;  // 72 mm
constexpr uint32_t kRows = 48;    // two bands

// The dots of a 576 x 48 picture in mode 4, as one band of 24 rows after the other.
Bytes Bands(const std::vector<uint8_t>& pixels) {
  Bytes gray = pixels;
  Bytes bits(kWidth / 8 * kRows, 0);
  EXPECT_TRUE(BitmapErrorDiffuse(gray.data(), kWidth, kRows, bits.data(), {}));
  const auto band = [&](size_t first_row) {
    const auto from = bits.begin() + static_cast<std::ptrdiff_t>(first_row * kWidth / 8);
    return Bytes(from, from + 24 * kWidth / 8);
  };
  return Cat({test::BandHeader(72, 24), band(0), test::BandHeader(72, 24), band(24)});
}

TEST(ErrorDiffusionJob, PrintsEachPageDiffusedWithItsOwnGamma) {
  // A ramp from black to white (mean about 127, gamma 1.7) and a flat grey
  // 200 page (gamma 0.7).
  RasterPage ramp = RasterPage::Filled(kWidth, kRows, 0);
  for (uint32_t r = 0; r < kRows; ++r) {
    for (uint32_t c = 0; c < kWidth; ++c)
      ramp.at(r, c) = static_cast<uint8_t>(c * 255 / (kWidth - 1));
  }
  const RasterPage flat = RasterPage::Filled(kWidth, kRows, 200);

  const test::FilterRun run = test::RunFilterOnRaster(test::RasterBytes({ramp, flat}),
                                                      "PrintMode=4 MediaType=2 PageSize=w204h842");

  const Bytes page_start = {0x1F, 0x11, 0x51};
  const Bytes page_end = {0x1D, 0x0C, 0x1F, 0x11, 0x50};
  const Bytes want = Cat({test::Prologue(0x30, 1),  //
                          page_start,
                          Bands(ramp.pixels),
                          page_end,  //
                          page_start,
                          Bands(flat.pixels),
                          page_end,  //
                          {0x10, 0xFF, 0xF1, 0x45}});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(test::BytesEqual(run.out, want));
  EXPECT_EQ(run.err, "PAGE: 1 1\nPAGE: 2 1\n");
  EXPECT_NE(std::find(run.log.begin(), run.log.end(), "doc->mode = 4"), run.log.end());
}

TEST(ErrorDiffusionJob, BlackPagePrintsEveryDot) {
  const test::FilterRun run =
      test::RunFilterOnRaster(test::RasterBytes({RasterPage::Filled(kWidth, kRows, 0)}),
                              "PrintMode=4 MediaType=2 PageSize=w204h842");
  const Bytes band = Cat({test::BandHeader(72, 24), test::Repeat(0xFF, 72 * 24)});
  EXPECT_TRUE(test::BytesEqual(run.out, Cat({test::Prologue(0x30, 1),
                                             {0x1F, 0x11, 0x51},
                                             band,
                                             band,
                                             {0x1D, 0x0C, 0x1F, 0x11, 0x50},
                                             {0x10, 0xFF, 0xF1, 0x45}})));
}

}  // namespace
}  // namespace kestrel
