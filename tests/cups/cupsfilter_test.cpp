// cupsfilter runs CUPS's own filter chain for the shipped PPD (pdftopdf and
// gstoraster rasterise a PDF to 8-bit grey at 203 dpi) with the freshly built
// kestrelfilter at its end; the printer stream it writes is read back with the
// preview's stream decoder.
#include <gtest/gtest.h>

#include <fstream>

#include "cups/cups_sandbox.h"
#include "cups/printed_job.h"
#include "cups/test_document.h"
#include "preview/listing.h"
#include "preview/stream_decoder.h"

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
    return PrintFile(pdf_, options);
  }

  // `document` through cupsfilter and the shipped PPD; its standard output is
  // the printer stream.
  CommandResult Filter(const std::string& document, const std::vector<std::string>& options) const {
    std::vector<std::string> argv{KESTREL_CUPSFILTER, "-c", sandbox_.cups_files_conf(), "-p",
                                  KESTREL_SOURCE_DIR "/ppd/kestrel-tk51.ppd",
                                  // -e takes the PPD's own filter; printer/ names its output.
                                  "-e", "-m", "printer/tk51"};
    for (const std::string& option : options) argv.insert(argv.end(), {"-o", option});
    argv.push_back(document);
    CommandResult run = RunCommand(argv);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run;
  }

  // `document` through cupsfilter, read back copy by copy (media types that
  // frame every copy).
  PrintedJob PrintFile(const std::string& document, const std::vector<std::string>& options) const {
    CommandResult run = Filter(document, options);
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

// Pages larger than the paper: A4 and Letter on the 80 mm roll, an 80 mm
// receipt on the 58 mm roll. Each is a frame at the page's edges.
struct LargePageCase {
  const char* name;
  double width_pt, height_pt;  // the document's page
  const char* page_size;       // the PageSize option, empty for the PPD's default
  int64_t paper_mm;
};

void PrintTo(const LargePageCase& page, std::ostream* out) { *out << page.name; }

class CupsfilterLargePageTest : public CupsfilterTest,
                                public ::testing::WithParamInterface<LargePageCase> {};

// Dots set in `box`, as a share of its area.
double Inked(const PrintedCopy& copy, const DotBox& box) {
  return double(copy.DotsIn(box)) / double(box.area());
}

// With the shipped PPD and no scaling option, the whole page is shrunk to the
// paper's width, its proportions kept: its frame shows on all four sides.
TEST_P(CupsfilterLargePageTest, ShrinksToFitWholeAcrossTheRoll) {
  const LargePageCase& t = GetParam();
  const std::string pdf = sandbox_.Path("large.pdf");
  ASSERT_TRUE(WriteFramedPdf(pdf, t.width_pt, t.height_pt));
  std::vector<std::string> options{"MediaType=2"};
  if (*t.page_size != '\0') options.push_back(std::string("PageSize=") + t.page_size);
  const PrintedJob job = PrintFile(pdf, options);
  ASSERT_EQ(job.copies.size(), 1u) << Summary(job);
  const PrintedCopy& copy = job.copies[0];
  ASSERT_EQ(copy.width_bytes, uint32_t(t.paper_mm));

  const DotBox extent = copy.Extent();
  const int64_t paper_dots = t.paper_mm * 8;
  // Across the roll: the raster of a paper of whole points ends up to three
  // dots short of its last byte.
  EXPECT_LE(extent.col0, 1);
  EXPECT_GE(extent.col1, paper_dots - 4);
  const double width = double(extent.col1 - extent.col0);
  const double height = double(extent.row1 - extent.row0);
  EXPECT_NEAR(height / width, t.height_pt / t.width_pt, 0.01 * t.height_pt / t.width_pt);

  // Each side of the frame, a line of dots one dot inside the page's edge.
  const int64_t line = int64_t(kFrameLinePt * width / t.width_pt);
  ASSERT_GE(line, 3);
  const DotBox top{extent.row0 + 1, extent.row0 + 2, extent.col0, extent.col1};
  const DotBox bottom{extent.row1 - 2, extent.row1 - 1, extent.col0, extent.col1};
  const DotBox left{extent.row0, extent.row1, extent.col0 + 1, extent.col0 + 2};
  const DotBox right{extent.row0, extent.row1, extent.col1 - 2, extent.col1 - 1};
  EXPECT_GT(Inked(copy, top), 0.99) << "top";
  EXPECT_GT(Inked(copy, bottom), 0.99) << "bottom";
  EXPECT_GT(Inked(copy, left), 0.99) << "left";
  EXPECT_GT(Inked(copy, right), 0.99) << "right";
  // And nothing but the frame.
  const DotBox inside{extent.row0 + 2 * line, extent.row1 - 2 * line, extent.col0 + 2 * line,
                      extent.col1 - 2 * line};
  EXPECT_EQ(copy.DotsIn(inside), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CupsfilterLargePageTest,
    ::testing::Values(LargePageCase{"A4", 595, 842, "", 80},
                      LargePageCase{"Letter", 612, 792, "", 80},
                      LargePageCase{"Receipt80mmOn58mmRoll", 226, 842, "w164h842", 58}),
    [](const ::testing::TestParamInfo<LargePageCase>& page) { return page.param.name; });

// A PDF made at the paper's size is neither shrunk nor moved: its frame lies
// on the paper's edges within a dot.
TEST_F(CupsfilterTest, PageOfThePapersSizePrintsAtItsSize) {
  const std::string pdf = sandbox_.Path("paper.pdf");
  ASSERT_TRUE(WriteFramedPdf(pdf, kDocumentWidthPt, kDocumentHeightPt));
  const PrintedJob job = PrintFile(pdf, {"MediaType=2"});
  ASSERT_EQ(job.copies.size(), 1u) << Summary(job);
  const DotBox page = DotsOf({0, 0, kDocumentWidthPt, kDocumentHeightPt}, 0);
  const DotBox extent = job.copies[0].Extent();
  EXPECT_NEAR(double(extent.row0), double(page.row0), 1);
  EXPECT_NEAR(double(extent.row1), double(page.row1), 1);
  EXPECT_NEAR(double(extent.col0), double(page.col0), 1);
  EXPECT_NEAR(double(extent.col1), double(page.col1), 1);
  const DotBox inner = DotsOf({kFrameLinePt, kFrameLinePt, kDocumentWidthPt - kFrameLinePt,
                               kDocumentHeightPt - kFrameLinePt},
                              -1);
  EXPECT_EQ(job.copies[0].DotsIn(inner), 0u) << "the frame is thicker than drawn";
}

// A QR code in a PNG on a 50 x 30 mm label: CUPS's image filter hands over a
// raster only as wide as the picture, which the filter moves to the middle of
// the label whole, and the code printed scans.
TEST_F(CupsfilterTest, QrCodeOnALabelIsCentredAndScans) {
  const std::string text = "kestrel label 0123456789";
  const std::string png = sandbox_.Path("qr.png");
  const CommandResult made = RunCommand({KESTREL_QRENCODE, "-s", "6", "-m", "2", "-o", png, text});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::vector<uint8_t> stream = Filter(png, {"PageSize=w142h85", "MediaType=2"}).out;
  const PrintedJob job = ReadPrintedJob(stream);
  ASSERT_FALSE(job.fault) << *job.fault;
  ASSERT_EQ(job.copies.size(), 1u) << Summary(job);
  const PrintedCopy& copy = job.copies[0];
  EXPECT_EQ(copy.width_bytes, 50u);
  const DotBox extent = copy.Extent();
  EXPECT_NEAR(double(extent.col0), double(400 - extent.col1), 8) << "not in the middle";

  const std::string prn = sandbox_.Path("qr.prn");
  std::ofstream(prn, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  const std::string drawn = sandbox_.Path("qr-preview.png");
  const CommandResult preview = RunCommand({KESTREL_PREVIEW_BINARY, "--png", drawn, prn});
  ASSERT_EQ(preview.exit_status, 0) << preview.err;
  const CommandResult scanned = RunCommand({KESTREL_ZBARIMG, "-q", "--raw", drawn});
  EXPECT_EQ(scanned.exit_status, 0) << scanned.err;
  EXPECT_EQ(std::string(scanned.out.begin(), scanned.out.end()), text + "\n");
}

// A plain-text receipt with the shipped PPD's defaults (continuous roll,
// 80 x 297 mm) prints on just the paper its text needs: the blank bottom is
// trimmed to the margin below the last line.
TEST_F(CupsfilterTest, TextReceiptUsesOnlyThePaperItsTextNeeds) {
  const std::string text = sandbox_.Path("receipt.txt");
  std::ofstream(text) << "KESTREL CAFE\n\n1 x Flat white    3.50\n1 x Bagel         3.20\n\n"
                         "TOTAL             6.70\n\nThank you!\n";
  const auto print = [&](const std::vector<std::string>& options) {
    const PrintedJob job = ReadPrintedJob(Filter(text, options).out);
    EXPECT_FALSE(job.decoded.error) << job.decoded.error->message;
    return PaperOf(job);
  };
  const PrintedCopy receipt = print({});
  EXPECT_EQ(receipt.width_bytes, 80u);
  EXPECT_GT(receipt.Dots(), 1000u) << "the text did not print";
  EXPECT_LT(receipt.rows, 80u * 8) << "far shorter than 297 mm";
  // The trim keeps 24 rows below the last dot, and rounds up to whole bytes.
  const DotBox text_box = receipt.Extent();
  EXPECT_LE(int64_t{receipt.rows} - text_box.row1, 24 + 8);

  const PrintedCopy untrimmed = print({"SavePaperDown=0"});
  EXPECT_EQ(untrimmed.rows, 297u * 8);
}

}  // namespace
}  // namespace kestrel::test
