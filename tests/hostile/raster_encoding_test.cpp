// One page in every CUPS raster form libcups reads gives the same printer
// stream, byte for byte, through the filter program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/expected_stream.h"
#include "raster/raster_forms.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;

// Rows that repeat, runs and single pixels, so that the compressed forms use
// every kind of packet; 77 bytes a row leaves a partial byte at the right.
test::RasterPage MixedPage() {
  test::RasterPage page = test::Pattern(77, 61, 2);
  for (uint32_t r = 20; r < 30; ++r)
    for (uint32_t c = 0; c < page.bytes_per_line; ++c) page.at(r, c) = uint8_t(c < 40 ? 0 : 200);
  return page;
}

TEST(RasterEncoding, EveryFormGivesTheSameStream) {
  const std::vector<test::RasterPage> pages = {MixedPage(), test::Pattern(16, 9)};
  const Bytes plain = test::RasterBytes(pages, CUPS_RASTER_WRITE);
  const Bytes compressed = test::RasterBytes(pages, CUPS_RASTER_WRITE_COMPRESSED);
  const Bytes pwg = test::RasterBytes(pages, CUPS_RASTER_WRITE_PWG);
  const struct {
    const char* name;
    Bytes raster;
  } forms[] = {
      {"compressed", compressed},
      {"PWG", pwg},
      {"uncompressed, byte-swapped", raster::ByteSwappedRaster(plain)},
      {"compressed, byte-swapped", raster::ByteSwappedRaster(compressed)},
      {"PWG, byte-swapped", raster::ByteSwappedRaster(pwg)},
      {"version 1", raster::Version1Raster(plain)},
      {"version 1, byte-swapped", raster::ByteSwappedRaster(raster::Version1Raster(plain))},
  };

  // Options that take the page through the dither, the mirror and the turn,
  // so that every pixel counts.
  const std::string options = "PrintMode=2 ImgMirror=1 Rotate=1";
  const test::FilterRun reference = test::RunFilterOnRaster(plain, options);
  ASSERT_EQ(reference.err, "PAGE: 1 2\nPAGE: 2 1\n");
  ASSERT_GT(reference.out.size(), test::BuiltinJob({}).size() + 2 * 10 * 61);
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    ASSERT_GT(form.raster.size(), 4u);
    const test::FilterRun run = test::RunFilterOnRaster(form.raster, options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, reference.err);
    EXPECT_TRUE(test::BytesEqual(run.out, reference.out));
  }
}

}  // namespace
}  // namespace kestrel
