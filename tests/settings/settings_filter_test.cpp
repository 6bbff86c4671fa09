// The settings sources through the real kestrelfilter program: job options
// in the options argument, the PPD named by the PPD variable, and what they
// change in the printer stream and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/expected_stream.h"
#include "settings_fixture.h"
#include "support/run_filter.h"

namespace kestrel::test {
namespace {

const std::string kShippedPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";
const Bytes kMediaLead{0x1F, 0x11, 0x51};
const Bytes kMediaTrail{0x1D, 0x0C, 0x1F, 0x11, 0x50};

// The log lines the settings wrote: after "Begin main", before the page loop.
std::vector<std::string> SettingsLog(const FilterRun& run) {
  auto begin = std::find(run.log.begin(), run.log.end(), "Begin main");
  auto end = std::find(run.log.begin(), run.log.end(), "cups_file is not null");
  if (begin == run.log.end() || end == run.log.end() || end < begin) return {};
  return {begin + 1, end};
}

// One page of media type 2: lead, bands, trail.
Bytes LabelPage(const RasterPage& page) {
  const int32_t line_bytes = int32_t((page.bytes_per_line + 7) / 8);
  return Cat({kMediaLead, Bands(PackThreshold128(page), line_bytes), kMediaTrail});
}

TEST(SettingsThroughFilter, JobOptionsOverTheShippedPpd) {
  // 640 pixels are the PPD's default 80 mm paper: no fit, no shift.
  const RasterPage page = Pattern(640, 48);
  const FilterRun run =
      RunFilterOnRaster(RasterBytes({page}), "MediaType=2 Darkness=3", kShippedPpd);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(BytesEqual(run.out, Cat({Prologue(0x30, 0x03), LabelPage(page), kDocTrailer})));

  const auto log = SettingsLog(run);
  ASSERT_GE(log.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 9),
            (std::vector<std::string>{
                "PPD=" + kShippedPpd, "module_number:51", "custom_min:72.000000",
                "custom_min:36.000000", "custom_max:226.770004", "custom_max:5669.290039",
                "ppdfile DefaultPageSize:w226h842", "(wxh)|80|297|", "max_width:80"}));
  EXPECT_EQ(
      std::vector<std::string>(log.end() - 3, log.end()),
      (std::vector<std::string>{"doc->mediaType = 2", "doc->darkness = 3", "doc->speed = 4"}));
}

// The road of one page: media type 2, a 72 by 297 mm paper, 576 by 48 pixels.
TEST(SettingsThroughFilter, RoadOfOnePage) {
  const RasterPage page = Pattern(576, 48);
  const FilterRun run = RunFilterOnRaster(RasterBytes({page}), "MediaType=2 PageSize=w204h842");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 1\n");
  const Bytes bits = PackThreshold128(page);
  EXPECT_TRUE(BytesEqual(
      run.out, Cat({Bytes{0x10, 0xFF, 0xF1, 0x02, 0x10, 0x40, 0x1F, 0x80, 0x01, 0x30, 0x10, 0xFF,
                          0x10, 0x00, 0x01},
                    kMediaLead, BandHeader(72, 24), Bytes(bits.begin(), bits.begin() + 1728),
                    BandHeader(72, 24), Bytes(bits.begin() + 1728, bits.end()), kMediaTrail,
                    Bytes{0x10, 0xFF, 0xF1, 0x45}})));
  EXPECT_EQ(SettingsLog(run),
            (std::vector<std::string>{"PPD=", "can't param ppdfile", "doc->mediaType = 2",
                                      "996_PageSize=PageSize", "997_page_size=w204h842",
                                      "(wxh)|72|297|", "doc->darkness = 1", "doc->speed = 4"}));
}

TEST(SettingsThroughFilter, RotateOutsideZeroToThreePrintsUnrotated) {
  const std::vector<RasterPage> pages{Pattern(1680, 40)};
  for (const char* rotate : {"4", "-1"}) {
    const FilterRun run = RunFilterOnRaster(RasterBytes(pages), std::string("Rotate=") + rotate);
    EXPECT_TRUE(BytesEqual(run.out, BuiltinJob(pages))) << rotate;
    const auto rote = std::find(run.log.begin(), run.log.end(), "Rote++: width=210,height=40");
    ASSERT_NE(rote, run.log.end()) << rotate;
    ASSERT_NE(rote + 1, run.log.end());
    EXPECT_EQ(rote[1], "Rote--: width=210,height=40") << rotate;
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), std::string("doc->rotate = ") + rotate),
              run.log.end());
  }
  // A quarter turn does reach the page.
  const FilterRun turned = RunFilterOnRaster(RasterBytes(pages), "Rotate=2");
  EXPECT_NE(std::find(turned.log.begin(), turned.log.end(), "Rote--: width=5,height=1680"),
            turned.log.end());
}

TEST(SettingsThroughFilter, FeedAfterTheJobWithoutPages) {
  const Bytes feed_10mm{0x1B, 0x4A, 0x50};
  const Bytes want = Cat({Prologue(0x10, 0x01), feed_10mm, kDocTrailer});

  const FilterRun by_option = RunFilterOnRaster(RasterBytes({}), "FeedAftDoc=10");
  EXPECT_TRUE(BytesEqual(by_option.out, want));

  const std::string ppd = WritePpd("*DefaultFeedAftDoc: 10\n");
  const FilterRun by_ppd = RunFilterOnRaster(RasterBytes({}), "", ppd);
  EXPECT_TRUE(BytesEqual(by_ppd.out, want));
  EXPECT_NE(std::find(by_ppd.log.begin(), by_ppd.log.end(), "ppdfile DefaultFeedAftDoc:10"),
            by_ppd.log.end());

  const FilterRun overridden = RunFilterOnRaster(RasterBytes({}), "FeedAftDoc=0", ppd);
  EXPECT_TRUE(BytesEqual(overridden.out, Cat({Prologue(0x10, 0x01), kDocTrailer})));
}

// A page size that gives no height keeps the PPD's paper, so the page prints
// as on that paper instead of being fitted into nothing.
TEST(SettingsThroughFilter, UnreadablePageSizeKeepsThePpdPaper) {
  const RasterPage page = Pattern(640, 48);
  const Bytes want = Cat({Prologue(0x10, 0x01), Bands(PackThreshold128(page), 80), kDocTrailer});
  for (const char* size : {"PageSize=w576", "PageSize=A4", "PageSize=w0h0"}) {
    const FilterRun run = RunFilterOnRaster(RasterBytes({page}), size, kShippedPpd);
    EXPECT_EQ(run.exit_status, 0) << size;
    EXPECT_TRUE(BytesEqual(run.out, want)) << size;
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), "(wxh)|80|297|"), run.log.end()) << size;
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), "Scale--: width=80,height=48"),
              run.log.end())
        << size;
  }
}

}  // namespace
}  // namespace kestrel::test
