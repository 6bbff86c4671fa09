// Two front ends, one stream: a PWG raster printed through the printer
// application with IPP attributes gives, byte for byte, what kestrelfilter
// gives for the same raster with the job options those attributes stand for
// (written out here, apart from the application's own mapping) and the
// shipped PPD.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

// A picture that shows what each stage did: a grey ramp from left to right
// over the top half, a black block in the top left corner (which the turns
// and the mirror move), a white margin of `margin` pixels all round and a
// 50 % grey bar across the bottom.
PwgPage Picture(uint32_t width, uint32_t height, uint32_t margin = 0, uint32_t copies = 1) {
  // The page starts white, so whatever the loops leave alone stays margin or gap. Widening to
  // size_t first keeps the product from wrapping in 32 bits.
  PwgPage page{width, height, std::vector<uint8_t>(size_t{width} * height, 255), copies};
  // The margin is added to y, not taken from the unsigned height, so a margin larger than the page
  // just gives a white page; height - margin would wrap to a huge bound.
  for (uint32_t y = margin; y + margin < height; ++y) {
    for (uint32_t x = margin; x + margin < width; ++x) {
      uint8_t& p = page.pixels[size_t{y} * width + x];
      // At width 640 the ramp runs from 0 in the first column to 639 * 255 / 640 = 254 in the
      // last. At height 400 it covers rows 0 to 199, rows 200 to 300 stay white and the bar starts
      // at row 301.
      if (y < height / 2)
        p = static_cast<uint8_t>(x * 255 / width);
      else if (y > height * 3 / 4)
        p = 128;
      // Written last so that it covers the ramp. On 640 x 480 pixels with a margin of 80 it spans
      // columns 80 to 185 and rows 80 to 175. Sitting in one corner, it lands somewhere else after
      // each turn.
      if (x < margin + width / 6 && y < margin + height / 5) p = 0;
    }
  }
  return page;
}

// One job stated twice, as attributes for the application and as options for the filter. A new
// setting needs both, with the options worked out by hand: taking them from the application's
// mapping would compare that mapping with itself.
struct Row {
  const char* name;
  // Each page carries its own copies count, which is why the row for three copies gives the filter
  // no option for them.
  std::vector<PwgPage> pages;
  AttributeAdder attributes;  // job attributes
  // The two sides use different units: print-darkness 50 is Darkness=5 here, and a width of 5800
  // hundredths of a millimetre is 58.00 in PageSize.
  const char* options;        // the filter's job options for the same job
  // Sent as Apple raster (image/urf), which CUPS never hands a filter: the
  // filter reads the same pages as PWG raster.
  bool apple = false;
};

// The language is null because an IPP keyword, unlike text, carries none.
void Keyword(ipp_t* r, const char* name, const char* value) {
  ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}
void Boolean(ipp_t* r, const char* name, bool value) {
  ippAddBoolean(r, IPP_TAG_JOB, name, value ? 1 : 0);
}
void Integer(ipp_t* r, const char* name, int value) {
  ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, name, value);
}

std::vector<Row> Rows() {
  return {
      {"nothing given (the PPD's defaults)", {Picture(576, 400)}, {}, ""},
      {"text",
       {Picture(640, 240)},
       [](ipp_t* r) { Keyword(r, "kestrel-print-mode", "text"); },
       "PrintMode=0"},
      {"bold text",
       {Picture(640, 240)},
       [](ipp_t* r) { Keyword(r, "kestrel-print-mode", "bold-text"); },
       "PrintMode=1"},
      {"graphics, fine",
       {Picture(640, 240)},
       [](ipp_t* r) { Keyword(r, "kestrel-print-mode", "graphics-fine"); },
       "PrintMode=2"},
      {"graphics, clustered",
       {Picture(640, 240)},
       [](ipp_t* r) { Keyword(r, "kestrel-print-mode", "graphics-clustered"); },
       "PrintMode=3"},
      {"photo",
       {Picture(640, 240)},
       [](ipp_t* r) { Keyword(r, "kestrel-print-mode", "photo"); },
       "PrintMode=4"},
      {"photo from print-content-optimize",
       {Picture(640, 240)},
       [](ipp_t* r) { Keyword(r, "print-content-optimize", "photo"); },
       "PrintMode=4"},
      {"half turn",
       {Picture(600, 300)},
       [](ipp_t* r) { Keyword(r, "kestrel-rotate", "half-turn"); },
       "Rotate=1"},
      {"quarter turn clockwise, photo",
       {Picture(400, 560)},
       [](ipp_t* r) {
         Keyword(r, "kestrel-rotate", "quarter-turn-clockwise");
         Keyword(r, "kestrel-print-mode", "photo");
       },
       "Rotate=2 PrintMode=4"},
      {"quarter turn counter-clockwise",
       {Picture(400, 560)},
       [](ipp_t* r) { Keyword(r, "kestrel-rotate", "quarter-turn-counter-clockwise"); },
       "Rotate=3"},
      {"mirror and negative",
       {Picture(480, 200)},
       [](ipp_t* r) {
         Boolean(r, "kestrel-mirror", true);
         Boolean(r, "kestrel-negative", true);
       },
       "ImgMirror=1 ImgNegative=1"},
      {"trimming every side",
       {Picture(640, 480, 80)},
       [](ipp_t* r) {
         // The margin of 80 pixels gives each of the four trims some white to remove.
         Boolean(r, "kestrel-trim-top", true);
         Boolean(r, "kestrel-trim-bottom", true);
         Boolean(r, "kestrel-trim-left", true);
         Boolean(r, "kestrel-trim-right", true);
       },
       "SavePaperUp=1 SavePaperDown=1 SavePaperLeft=1 SavePaperRight=1"},
      {"trimming the bottom, feeds around the job and its pages",
       {Picture(640, 300, 60), Picture(640, 200, 40)},
       [](ipp_t* r) {
         Boolean(r, "kestrel-trim-bottom", true);
         // The four amounts differ, so a feed sent to the wrong place cannot agree with the
         // options by chance.
         Integer(r, "kestrel-feed-before-document", 10);
         Integer(r, "kestrel-feed-after-document", 50);
         Integer(r, "kestrel-feed-before-page", 3);
         Integer(r, "kestrel-feed-after-page", 15);
       },
       "SavePaperDown=1 FeedBefDoc=10 FeedAftDoc=50 FeedBefPage=3 FeedAftPage=15"},
      {"a raster larger than a 58 x 40 mm label is fitted",
       {Picture(640, 800)},
       [](ipp_t* r) { AddMediaCol(r, {.width = 5800, .length = 4000, .tracking = "gap"}); },
       "PageSize=Custom.58.00x40.00mm MediaType=1"},
      {"a named label size, fitted, clustered",
       {Picture(600, 600)},
       [](ipp_t* r) {
         // Here the size comes from a media name instead of media-col, and it has to reach the
         // filter's 50.00 x 30.00 mm all the same.
         Keyword(r, "media", "om_label-50x30_50x30mm");
         Keyword(r, "kestrel-print-mode", "graphics-clustered");
       },
       "PageSize=Custom.50.00x30.00mm PrintMode=3"},
      {"offsets on a narrow page",
       {Picture(400, 240)},
       [](ipp_t* r) { AddMediaCol(r, {.width = 8000, .length = 29700, .left = 300, .top = -250}); },
       "PageSize=Custom.80.00x297.00mm Horizontal=3 Vertical=-3"},
      {"labels found by their gap at every label, located before every page",
       {Picture(400, 240), Picture(400, 240)},
       [](ipp_t* r) {
         // Gap tracking with per-label alignment stands for MediaType=2. The 58 x 40 mm row has
         // gap tracking without that keyword and stands for 1.
         AddMediaCol(r, {.width = 5000, .length = 3000, .tracking = "gap"});
         Keyword(r, "kestrel-alignment", "per-label");
         Keyword(r, "kestrel-label-locate", "every-page");
       },
       "PageSize=Custom.50.00x30.00mm MediaType=2 LabelLocate=1"},
      {"black mark paper aligned per job",
       {Picture(576, 300)},
       [](ipp_t* r) { AddMediaCol(r, {.width = 7200, .length = 29700, .tracking = "mark"}); },
       "PageSize=Custom.72.00x297.00mm MediaType=4"},
      {"paper without alignment",
       {Picture(576, 300)},
       [](ipp_t* r) {
         // Mark tracking by itself stands for MediaType=4, as in the row above; alignment "none"
         // overrides it and gives 3.
         AddMediaCol(r, {.width = 8000, .length = 20000, .tracking = "mark"});
         Keyword(r, "kestrel-alignment", "none");
       },
       "PageSize=Custom.80.00x200.00mm MediaType=3"},
      {"darkness from the job",
       {Picture(576, 200)},
       [](ipp_t* r) { Integer(r, "print-darkness", 50); },
       "Darkness=5"},
      {"copies of every page",
       {Picture(576, 200, 0, 3), Picture(480, 120, 0, 3)},
       [](ipp_t* r) { Integer(r, "copies", 3); },
       ""},
      {"Apple raster, fine dither, offset",
       {Picture(560, 320), Picture(560, 160)},
       [](ipp_t* r) {
         Keyword(r, "kestrel-print-mode", "graphics-fine");
         // Offsets go from hundredths to whole millimetres, left to Horizontal and top to
         // Vertical: -200 is -2 and 400 is 4. In the narrow page row a top of -250 becomes -3, not
         // -2.
         AddMediaCol(r, {.width = 8000, .length = 20000, .left = -200, .top = 400});
       },
       "PrintMode=2 PageSize=Custom.80.00x200.00mm Horizontal=-2 Vertical=4",
       true},
  };
}

// Shares one server and one printer over the whole suite, so jobs are told apart by their names.
class StreamTest : public ::testing::Test {
 protected:
  // A server that did not start gets no printer; the test's first assertion then reports it.
  static void SetUpTestSuite() {
    server_ = std::make_unique<AppServer>();
    if (server_->running()) server_->AddPrinter("tk51");
  }
  // Destroys the server at the end of the suite instead of leaving it to static destruction at
  // exit.
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<AppServer> server_;
};

std::unique_ptr<AppServer> StreamTest::server_;

// An ASSERT ends the whole test, so rows after a failed submission or filter run go unchecked.
// Differing bytes are an EXPECT, which lets the remaining rows run.
TEST_F(StreamTest, EveryRowPrintsAsTheFilterPrintsIt) {
  ASSERT_TRUE(server_->running());
  const std::string ppd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";
  int number = 0;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Both runs start from row.pages. An Apple row sends the application another encoding of them,
    // while the filter still reads this one.
    const std::vector<uint8_t> raster = PwgRaster(row.pages);
    // The device output is fetched by job name, so each row needs its own: "row-1", "row-2" and so
    // on.
    const std::string job_name = "row-" + std::to_string(++number);
    const int job_id =
        server_->PrintJob("tk51", job_name, row.apple ? AppleRaster(row.pages) : raster,
                          row.apple ? "image/urf" : "image/pwg-raster", row.attributes);
    ASSERT_GT(job_id, 0);
    // The output may be read only after this wait; before the job ends it could still be
    // incomplete.
    const auto end = server_->WaitForJob("tk51", job_id);
    ASSERT_TRUE(end);
    // Not an ASSERT, so that the comparison below still shows what an aborted job printed.
    EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
    const Bytes app = server_->DeviceOutput("tk51", job_name);
    const FilterRun filter = RunFilterOnRaster(raster, row.options, ppd);
    ASSERT_EQ(filter.exit_status, 0) << filter.err;
    // Kept apart from the assertion because the table line below is printed for differing rows
    // too.
    const bool same = app == filter.out;
    EXPECT_TRUE(BytesEqual(app, filter.out)) << "filter options: " << row.options;
    std::printf("byte equality | %-70s | %-70s | %8zu bytes | %s\n", row.name,
                row.options[0] ? row.options : "(none)", app.size(),
                same ? "identical" : "DIFFERENT");
  }
}

}  // namespace
}  // namespace kestrel::test
