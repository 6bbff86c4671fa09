// A rendered PDF page through the page pipeline to the printer stream, and
// back through the preview's decoder: the bands are as wide as the page, as
// many rows as it has, and the QR code on the page decodes from the dots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/job_context.h"
#include "core/pages.h"
#include "documents/compose.h"
#include "documents/document_files.h"
#include "documents/documents.h"
#include "pipeline/page_pipeline.h"
#include "preview/stream_decoder.h"
#include "printer/output_sink.h"
#include "printer/printer.h"
#include "settings/settings.h"
#include "support/run_program.h"

namespace kestrel::documents {
namespace {

// The dots of every band, one byte a dot (0 for a dot, 255 for none).
GreyPicture DotsOf(const std::vector<uint8_t>& stream, int32_t& bands) {
  const preview::DecodedStream decoded = preview::DecodeStream(stream);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  uint32_t width = 0, rows = 0;
  bands = 0;
  for (const preview::Command& c : decoded.commands) {
    if (c.kind != preview::CommandKind::kBand) continue;
    if (width == 0) width = c.width_bytes;
    EXPECT_EQ(c.width_bytes, width);
    rows += c.rows;
    ++bands;
  }
  GreyPicture dots;
  if (width == 0 || !NewWhitePicture(int32_t(width * 8), int32_t(rows), dots)) return dots;
  uint32_t y = 0;
  for (const preview::Command& c : decoded.commands) {
    if (c.kind != preview::CommandKind::kBand) continue;
    for (uint32_t r = 0; r < c.rows; ++r, ++y) {
      const auto row = preview::BandRow(stream, c, r);
      for (uint32_t x = 0; x < width * 8; ++x) {
        if (row[x / 8] & (0x80 >> (x % 8))) dots.pixels[size_t(y) * width * 8 + x] = 0;
      }
    }
  }
  return dots;
}

GreyPicture PictureOf(const GrayPage& page) {
  GreyPicture p;
  EXPECT_TRUE(NewWhitePicture(page.width(), page.rows(), p));
  std::memcpy(p.pixels.get(), page.data(), page.bytes());
  return p;
}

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
  std::sscanf(eps.c_str() + eps.find("%%BoundingBox:"), "%%%%BoundingBox: 0 0 %d", &box);
  ASSERT_GT(box, 0);
  const std::string ps = "%!PS\n<< /PageSize [" + std::to_string(72 * mm) + " " +
                         std::to_string(100 * mm) + "] >> setpagedevice\ngsave " +
                         std::to_string(16 * mm) + " " + std::to_string(30 * mm) + " translate " +
                         std::to_string(40 * mm / box) + " dup scale\n" + eps +
                         "\ngrestore showpage\n";
  const std::string path = dir.Write("receipt.pdf", test::PdfFromPostScript(dir, ps));

  Request request;
  request.format = Format::Pdf;
  request.media = Media{576, 0};
  request.renderer = KESTREL_RENDER_BINARY;
  Document doc;
  ASSERT_TRUE(doc.Open(path, request)) << doc.error().message;
  const JobContext job{};
  GrayPage picture;
  ASSERT_TRUE(doc.NextPage(picture, job)) << doc.error().message;
  ASSERT_EQ(picture.line_bytes(), 72);
  ASSERT_EQ(picture.rows(), 800);
  const test::Rect page_ink = test::InkBox(PictureOf(picture));

  // Labels of 72 x 100 mm, threshold mode: the dots are the page's dark pixels.
  DocSettings settings = BuiltinSettings();
  settings.mediaType = 2;
  settings.width_mm = 72;
  settings.height_mm = 100;
  settings.mode = 0;
  VectorSink sink;
  DrvStartDoc(settings, sink);
  EXPECT_TRUE(PrintPage(settings, std::move(picture), 1, sink, job).printed);
  DrvEndDoc(settings, sink);

  int32_t bands = 0;
  const GreyPicture dots = DotsOf(sink.Bytes(), bands);
  EXPECT_EQ(dots.width, 576);
  EXPECT_EQ(dots.height, 800);
  EXPECT_EQ(bands, (800 + 23) / 24);
  const test::Rect ink = test::InkBox(dots);
  EXPECT_NEAR(ink.x, page_ink.x, 1);
  EXPECT_NEAR(ink.y, page_ink.y, 1);
  const std::string pgm = dir.Write("dots.pgm", test::Pgm(dots));
  const auto zbar = kestrel::test::RunProgram("/usr/bin/zbarimg", {"zbarimg", "-q", "--raw", pgm},
                                              kestrel::test::EnvironmentWith({}));
  EXPECT_EQ(std::string(zbar.out.begin(), zbar.out.end()), "KESTREL-DOTS\n");
}

TEST(DocumentPrintTest, APageWithoutMemoryEndsTheDocument) {
  test::TempDir dir;
  test::PdfPage page{100 * 72 / 25.4, 50 * 72 / 25.4, 0, ""};
  page.content = test::BlackBoxMm(page, 0, 0, 10, 10);
  const std::string path = dir.Write("two.pdf", test::MakePdf({page, page}));
  Request request;
  request.media = Media{800, 400};
  request.renderer = KESTREL_RENDER_BINARY;
  Document doc;
  ASSERT_TRUE(doc.Open(path, request));
  JobContext job;
  job.refuse_allocation = [](BufferKind kind, uint64_t) { return kind == BufferKind::GrayPage; };
  GrayPage picture;
  EXPECT_FALSE(doc.NextPage(picture, job));
  EXPECT_FALSE(picture);
  EXPECT_EQ(doc.error().kind, ErrorKind::Unprintable);
  EXPECT_EQ(doc.error().message, "There was not enough memory for the page.");
  EXPECT_FALSE(doc.NextPage(picture, JobContext{}));  // the document has ended
}

}  // namespace
}  // namespace kestrel::documents
