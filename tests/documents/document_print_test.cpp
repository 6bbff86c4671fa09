// A rendered PDF page through the page pipeline to the printer stream, and
// back through the preview's decoder: the bands are as wide as the page, as
// many rows as it has, and the QR code on the page decodes from the dots.
#include <gtest/gtest.h>

#include <string>

#include "core/job_context.h"
#include "core/pages.h"
#include "documents/document_files.h"
#include "documents/documents.h"
#include "pipeline/print_job.h"
#include "printer/output_sink.h"
#include "settings/settings.h"
#include "support/run_program.h"

namespace kestrel::documents {
namespace {

// Compares the dots with the rendered page itself, so a shift made between picture and stream
// shows up even when the QR code still decodes.
TEST(DocumentPrintTest, ARenderedPageDecodesFromThePrinterStream) {
  if (!test::HaveProgram("qrencode") || !test::HaveProgram("zbarimg")) {
    GTEST_SKIP() << "needs qrencode and zbarimg (install-deps.sh installs them)";
  }
  test::TempDir dir;
  // A 72 x 100 mm receipt with a 40 mm QR code.
  const auto qr = kestrel::test::RunProgram("/usr/bin/qrencode",
                                            {"qrencode", "-t", "EPS", "-o", "-", "KESTREL-DOTS"},
                                            kestrel::test::EnvironmentWith({}));
  ASSERT_EQ(qr.exit_status, 0);
  const double mm = 72 / 25.4;
  const std::string eps(qr.out.begin(), qr.out.end());
  int box = 0;
  // The last number of the box is the side of the code, which is scaled to 40 mm below. It stays 0
  // if the line does not match, and the next check stops the test.
  std::sscanf(eps.c_str() + eps.find("%%BoundingBox:"), "%%%%BoundingBox: 0 0 %d", &box);
  ASSERT_GT(box, 0);
  // The code is centred on the page: (72 - 40) / 2 = 16 mm from the left and (100 - 40) / 2 = 30
  // mm from the bottom.
  const std::string ps = "%!PS\n<< /PageSize [" + std::to_string(72 * mm) + " " +
                         std::to_string(100 * mm) + "] >> setpagedevice\ngsave " +
                         std::to_string(16 * mm) + " " + std::to_string(30 * mm) + " translate " +
                         std::to_string(40 * mm / box) + " dup scale\n" + eps +
                         "\ngrestore showpage\n";
  const std::string path = dir.Write("receipt.pdf", test::PdfFromPostScript(dir, ps));

  Request request;
  request.format = Format::Pdf;
  // 576 dots are 72 mm at 8 dots per millimetre. The length of 0 leaves the rows to the page, here
  // 100 mm or 800.
  request.media = Media{576, 0};
  request.renderer = KESTREL_RENDER_BINARY;
  Document doc;
  ASSERT_TRUE(doc.Open(path, request)) << doc.error().message;
  const JobContext job{};
  GrayPage picture;
  ASSERT_TRUE(doc.NextPage(picture)) << doc.error().message;
  // Eight dots to a byte: 576 / 8 = 72.
  ASSERT_EQ(picture.line_bytes(), 72);
  ASSERT_EQ(picture.rows(), 800);
  // Measured now because the picture is moved into PrintPicture below.
  const test::Rect page_ink = test::InkBox(picture);

  // Labels of 72 x 100 mm, threshold mode: the dots are the page's dark pixels.
  DocSettings settings = BuiltinSettings();
  settings.mediaType = 2;
  settings.width_mm = 72;
  settings.height_mm = 100;
  settings.mode = 0;
  VectorSink sink;
  PrintJob printer(settings, sink, job);
  printer.StartDocument();
  EXPECT_EQ(printer.PrintPicture(std::move(picture), 1).outcome, PageOutcome::Printed);
  printer.EndDocument();

  int32_t bands = 0;
  const GrayPage dots = test::DotsOfStream(sink.Bytes(), bands);
  EXPECT_EQ(dots.width(), 576);
  EXPECT_EQ(dots.rows(), 800);
  // Bands hold up to 24 rows, so the division rounds up: 33 full bands cover 792 rows and a 34th
  // carries the last 8.
  EXPECT_EQ(bands, (800 + 23) / 24);
  const test::Rect ink = test::InkBox(dots);
  EXPECT_NEAR(ink.x, page_ink.x, 1);
  EXPECT_NEAR(ink.y, page_ink.y, 1);
  const std::string pgm = dir.Write("dots.pgm", test::Pgm(dots));
  const auto zbar = kestrel::test::RunProgram("/usr/bin/zbarimg", {"zbarimg", "-q", "--raw", pgm},
                                              kestrel::test::EnvironmentWith({}));
  // zbarimg ends each symbol's text with a line break; comparing the whole output also shows that
  // it found just one code.
  EXPECT_EQ(std::string(zbar.out.begin(), zbar.out.end()), "KESTREL-DOTS\n");
}

// Two pages are needed here: the second call of NextPage must fail although page 2 was never asked
// for.
TEST(DocumentPrintTest, APageWithoutMemoryEndsTheDocument) {
  test::TempDir dir;
  // The content is filled in afterwards because BlackBoxMm needs the page's height.
  test::PdfPage page{100 * 72 / 25.4, 50 * 72 / 25.4, 0, ""};
  page.content = test::BlackBoxMm(page, 0, 0, 10, 10);
  const std::string path = dir.Write("two.pdf", test::MakePdf({page, page}));
  Request request;
  request.media = Media{800, 400};
  request.renderer = KESTREL_RENDER_BINARY;
  // Refuses the page picture alone and lets other kinds of buffer through, so the failure has one
  // possible cause.
  request.job.refuse_allocation = [](BufferKind kind, uint64_t) {
    return kind == BufferKind::GrayPage;
  };
  Document doc;
  ASSERT_TRUE(doc.Open(path, request));
  GrayPage picture;
  EXPECT_FALSE(doc.NextPage(picture));
  // A failed call must leave no picture behind.
  EXPECT_FALSE(picture);
  EXPECT_EQ(doc.error().kind, ErrorKind::Unprintable);
  EXPECT_EQ(doc.error().message, "There was not enough memory for the page.");
  EXPECT_FALSE(doc.NextPage(picture));  // the document has ended
}

}  // namespace
}  // namespace kestrel::documents
