// cupsfilter runs CUPS's own filter chain for the shipped PPD (pdftopdf and
// gstoraster rasterise a PDF to 8-bit grey at 203 dpi) with the freshly built
// kestrelfilter at its end; the printer stream it writes is read back with the
// preview's stream decoder.
#include <gtest/gtest.h>

#include "cups/cups_sandbox.h"
#include "cups/printed_job.h"
#include "cups/test_document.h"
#include "preview/listing.h"

namespace kestrel::test {
namespace {

constexpr int kPages = 3;
constexpr uint8_t kMediaType2Code = 0x30;

class CupsfilterTest : public ::testing::Test {
 protected:
  // Done per test: a failure here fails the test, where one in a suite's set-up
  // would only have it skipped.
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ready());
    ASSERT_TRUE(WriteTestPdf(pdf_, kPages));
  }

  // The test PDF through cupsfilter with `options`, each given as -o.
  PrintedJob Print(const std::vector<std::string>& options) const {
    std::vector<std::string> argv{KESTREL_CUPSFILTER, "-c", sandbox_.cups_files_conf(), "-p",
                                  KESTREL_SOURCE_DIR "/ppd/kestrel-tk51.ppd",
                                  // -e takes the PPD's own filter; printer/ names its output.
                                  "-e", "-m", "printer/tk51"};
    for (const std::string& option : options) argv.insert(argv.end(), {"-o", option});
    argv.push_back(pdf_);
    CommandResult run = RunCommand(argv);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    PrintedJob job = ReadPrintedJob(std::move(run.out));
    EXPECT_FALSE(job.fault) << *job.fault << "\n" << run.err;
    EXPECT_EQ(job.stray_commands, 0u) << "commands outside the page framing";
    EXPECT_FALSE(job.mixed_widths) << "bands of one page differ in width";
    return job;
  }

  static std::string Summary(const PrintedJob& job) {
    return preview::FormatSummary(preview::SummarizeStream(job.stream, job.decoded.commands));
  }

  CupsSandbox sandbox_;
  const std::string pdf_ = sandbox_.Path("receipt.pdf");
};

// Every dot of a printed copy of page `page` must lie in one of the drawn
// boxes (widened by the rounding of the rasteriser), and each box must carry
// dots.
void ExpectInkWhereDrawn(const PrintedCopy& copy, int page) {
  constexpr int64_t kSlack = 3;
  const DotBox text = DotsOf(kTextBox, kSlack), bar = DotsOf(kBarBox, kSlack),
               grey = DotsOf(kGreyBox, kSlack), mark = DotsOf(PageMarkBox(page), kSlack);
  const uint64_t inside =
      copy.DotsIn(text) + copy.DotsIn(bar) + copy.DotsIn(grey) + copy.DotsIn(mark);
  EXPECT_EQ(copy.Dots(), inside) << "dots in the blank margins of page " << page;

  EXPECT_GT(copy.DotsIn(text), 2000u) << "the text of page " << page << " did not print";
  const DotBox bar_inside = DotsOf(kBarBox, -kSlack),
               mark_inside = DotsOf(PageMarkBox(page), -kSlack);
  EXPECT_EQ(copy.DotsIn(bar_inside), static_cast<uint64_t>(bar_inside.area())) << "page " << page;
  EXPECT_EQ(copy.DotsIn(mark_inside), static_cast<uint64_t>(mark_inside.area())) << "page " << page;
}

TEST_F(CupsfilterTest, EveryPdfPageIsOneFramedCopyWithDotsWhereTheReceiptIsDrawn) {
  const PrintedJob job = Print({"MediaType=2"});
  EXPECT_EQ(job.media_code, kMediaType2Code);
  EXPECT_EQ(job.darkness, 1) << "the PPD's DefaultDarkness";
  ASSERT_EQ(job.copies.size(), size_t{kPages}) << Summary(job);
  for (int page = 1; page <= kPages; ++page) {
    const PrintedCopy& copy = job.copies[size_t(page - 1)];
    EXPECT_EQ(copy.width_bytes, 80u) << "80 mm paper of the default w226h842, page " << page;
    EXPECT_EQ(copy.rows, 297u * 8) << "297 mm of the default w226h842, page " << page;
    ExpectInkWhereDrawn(copy, page);
  }
}

TEST_F(CupsfilterTest, DarknessOptionReachesThePrologue) {
  const PrintedJob job = Print({"MediaType=2", "Darkness=5"});
  EXPECT_EQ(job.darkness, 5);
  EXPECT_EQ(job.media_code, kMediaType2Code);
}

// 50 % grey is at or below the mid-grey threshold of mode 0, a full box of
// dots; the fine dither of mode 2 sets about half of them, and even on black
// it leaves out the one matrix cell of threshold 0.
TEST_F(CupsfilterTest, PrintModeChangesTheBands) {
  const PrintedJob threshold = Print({"MediaType=2", "PrintMode=0"});
  const PrintedJob dither = Print({"MediaType=2", "PrintMode=2"});
  ASSERT_EQ(threshold.copies.size(), size_t{kPages});
  ASSERT_EQ(dither.copies.size(), size_t{kPages});
  const auto share = [](const PrintedCopy& copy, const PointBox& drawn) {
    const DotBox box = DotsOf(drawn, -3);
    return double(copy.DotsIn(box)) / double(box.area());
  };

  EXPECT_NE(threshold.copies[0].bits, dither.copies[0].bits);
  EXPECT_DOUBLE_EQ(share(threshold.copies[0], kGreyBox), 1.0);
  EXPECT_DOUBLE_EQ(share(threshold.copies[0], kBarBox), 1.0);
  EXPECT_NEAR(share(dither.copies[0], kGreyBox), 0.5, 0.02);
  EXPECT_NEAR(share(dither.copies[0], kBarBox), 63.0 / 64, 0.002);
}

struct PaperCase {
  const char* name;
  const char* page_size;  // the PageSize option, empty for the PPD's default
  uint32_t width_mm;
  uint32_t height_mm;
};

void PrintTo(const PaperCase& paper, std::ostream* out) { *out << paper.name; }

std::string PaperName(const ::testing::TestParamInfo<PaperCase>& paper) { return paper.param.name; }

class CupsfilterPaperTest : public CupsfilterTest,
                            public ::testing::WithParamInterface<PaperCase> {};

// The page is rasterised at the chosen paper's size and printed in bands as
// wide as the paper, one millimetre per byte.
TEST_P(CupsfilterPaperTest, BandsAreAsWideAsThePaperOfThePageSize) {
  const PaperCase& paper = GetParam();
  std::vector<std::string> options{"MediaType=2"};
  if (*paper.page_size != '\0') options.push_back(std::string("PageSize=") + paper.page_size);
  const PrintedJob job = Print(options);
  ASSERT_EQ(job.copies.size(), size_t{kPages}) << Summary(job);
  for (const PrintedCopy& copy : job.copies) {
    EXPECT_EQ(copy.width_bytes, paper.width_mm);
    EXPECT_EQ(copy.rows, paper.height_mm * 8);
    EXPECT_GT(copy.Dots(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, CupsfilterPaperTest,
                         ::testing::Values(PaperCase{"Default80x297", "", 80, 297},
                                           PaperCase{"Roll72x297PrintWidth", "w204h842", 72, 297},
                                           PaperCase{"Roll58x200", "w164h566", 58, 200},
                                           PaperCase{"Label50x30", "w142h85", 50, 30},
                                           PaperCase{"Custom60x120mm", "Custom.60x120mm", 60, 120}),
                         PaperName);

}  // namespace
}  // namespace kestrel::test
