// PNG and JPEG documents as PAPPL takes them: PAPPL places the picture on the
// media as 8-bit grey lines, once per copy, and kestrel prints each page.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <string>
#include <vector>

#include "preview/stream_decoder.h"
#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

// An 80 x 100 mm picture made by Ghostscript: black across its top third,
// white below.
std::vector<uint8_t> Picture(const char* device) {
  const std::string ps = TempPath("picture.ps");
  std::ofstream(ps) << "%!PS\n<< /PageSize [226.77 283.46] >> setpagedevice\n"
                       "0 setgray 0 189 226.77 94.46 rectfill showpage\n";
  const std::string out = TempPath("picture.out");
  const ProgramRun gs = RunProgram(KESTREL_GHOSTSCRIPT,
                                   {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                    std::string("-sDEVICE=") + device, "-r203", "-o", out, ps},
                                   EnvironmentWith({}));
  EXPECT_EQ(gs.exit_status, 0) << gs.err;
  return ReadFile(out);
}

struct Printed {
  preview::DecodedStream decoded;
  std::vector<uint32_t> widths;  // of every band
  uint64_t rows = 0;
  uint64_t dots_top = 0;     // in the first third of the first copy's rows
  uint64_t dots_bottom = 0;  // in its last third
};

Printed Read(const std::vector<uint8_t>& stream, uint64_t rows_per_copy) {
  Printed p;
  p.decoded = preview::DecodeStream(stream);
  uint64_t row = 0;
  for (const preview::Command& c : p.decoded.commands) {
    if (c.kind != preview::CommandKind::kBand) continue;
    p.widths.push_back(c.width_bytes);
    for (uint32_t r = 0; r < c.rows; ++r, ++row) {
      uint64_t dots = 0;
      for (const uint8_t byte : preview::BandRow(stream, c, r))
        dots += static_cast<uint64_t>(std::popcount(byte));
      if (row < rows_per_copy / 3) p.dots_top += dots;
      if (row >= rows_per_copy * 2 / 3 && row < rows_per_copy) p.dots_bottom += dots;
    }
  }
  p.rows = row;
  return p;
}

TEST(Formats, PngAndJpegPrintOnTheMediaOncePerCopy) {
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51"));
  struct Case {
    const char* format;
    const char* device;
  };
  for (const Case& c : {Case{"image/png", "pnggray"}, Case{"image/jpeg", "jpeggray"}}) {
    SCOPED_TRACE(c.format);
    const std::string name = std::string("picture-") + c.device;
    // An 80 x 100 mm gap label (not trimmed, as continuous paper would be):
    // PAPPL's page is the label at 203 dpi, 639 x 799 pixels, which the page
    // picture rounds up to 640 x 800.
    const int job = server.PrintJob("tk51", name, Picture(c.device), c.format, [](ipp_t* r) {
      ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
      AddMediaCol(r, {.width = 8000, .length = 10000, .tracking = "gap"});
    });
    ASSERT_GT(job, 0);
    const auto end = server.WaitForJob("tk51", job);
    ASSERT_TRUE(end);
    ASSERT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
    const std::vector<uint8_t> stream = server.DeviceOutput("tk51", name);
    const Printed printed = Read(stream, 800);
    EXPECT_FALSE(printed.decoded.error) << printed.decoded.error->message;
    EXPECT_FALSE(preview::CheckDocument(printed.decoded.commands, stream.size()));
    for (const uint32_t width : printed.widths) EXPECT_EQ(width, 80u);
    EXPECT_EQ(printed.rows, 2u * 800) << "two copies of 800 rows";
    // Black over the top third, white below (within the edge PAPPL's scaling
    // leaves).
    EXPECT_GT(printed.dots_top, uint64_t{640} * 800 / 3 * 9 / 10);
    EXPECT_LT(printed.dots_bottom, uint64_t{640} * 800 / 3 / 100);
  }
}

}  // namespace
}  // namespace kestrel::test
