// PDF, PNG and JPEG documents printed direct by the application: the formats
// it lists, a receipt PDF whose QR code decodes from the device's dots, page
// ranges and copies, and documents it cannot read, which abort their job with
// the fitting reason and sentence while the printer goes on.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "documents/document_files.h"
#include "preview/stream_decoder.h"
#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

namespace docs = documents::test;

// media-col for a gap label of w x l hundredths of a millimetre.
AttributeAdder Label(int w, int l, const AttributeAdder& more = {}) {
  return [=](ipp_t* r) {
    AddMediaCol(r, {.width = w, .length = l, .tracking = "gap"});
    if (more) more(r);
  };
}

std::vector<std::string> Strings(ipp_t* response, const char* name) {
  std::vector<std::string> out;
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  for (int i = 0; i < ippGetCount(attr); ++i) out.push_back(ippGetString(attr, i, nullptr));
  return out;
}

bool Has(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Rows [from, from + count) of a picture.
GrayPage Rows(const GrayPage& p, int32_t from, int32_t count) {
  GrayPage out = GrayPage::Allocate(p.line_bytes(), count, BufferKind::GrayPage, JobContext{});
  std::copy(p.row(from), p.row(from + count), out.data());
  return out;
}

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    ASSERT_TRUE(server_.AddPrinter("tk51"));
  }

  // Prints `document` as `format` on a label of w x l hundredths; the job's end.
  std::optional<JobEnd> Print(const std::string& name, const docs::Bytes& document,
                              const std::string& format, int w, int l,
                              const AttributeAdder& more = {}) {
    const int job = server_.PrintJob("tk51", name, document, format, Label(w, l, more));
    EXPECT_GT(job, 0);
    if (job <= 0) return std::nullopt;
    return server_.WaitForJob("tk51", job);
  }

  AppServer server_;
  docs::TempDir dir_;
};

TEST_F(DocumentsTest, ListsThePdfAndImageFormatsAndPageRanges) {
  ipp_t* response = server_.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, "tk51");
  ASSERT_NE(response, nullptr);
  const auto formats = Strings(response, "document-format-supported");
  for (const char* f : {"application/pdf", "image/png", "image/jpeg", "image/pwg-raster"})
    EXPECT_TRUE(Has(formats, f)) << f;
  EXPECT_EQ(Strings(response, "document-format-preferred"),
            std::vector<std::string>{"application/pdf"});
  EXPECT_TRUE(
      ippGetBoolean(ippFindAttribute(response, "page-ranges-supported", IPP_TAG_BOOLEAN), 0));
  EXPECT_TRUE(Has(Strings(response, "print-scaling-supported"), "fill"));
  ippDelete(response);
}

TEST_F(DocumentsTest, AReceiptPdfPrintsAndItsQrCodeDecodesFromTheDots) {
  if (!docs::HaveProgram("qrencode") || !docs::HaveProgram("zbarimg")) {
    GTEST_SKIP() << "needs qrencode and zbarimg (install-deps.sh installs them)";
  }
  // Two 72 x 100 mm receipt pages, each with its own QR code.
  const std::string ps = "%!PS\n" + docs::QrPage("KESTREL-PAGE-1", 72, 100, 16, 40, 40) +
                         docs::QrPage("KESTREL-PAGE-2", 72, 100, 16, 40, 40);
  const docs::Bytes pdf = docs::PdfFromPostScript(dir_, ps);
  ASSERT_FALSE(pdf.empty());

  // On an 80 x 100 mm label each page prints at its own size, centred: 640
  // dots across (80 bytes), 800 rows; copies print each page twice.
  const auto end = Print("receipt", pdf, "application/pdf", 8000, 10000, [](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
  });
  ASSERT_TRUE(end);
  ASSERT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
  const auto stream = server_.DeviceOutput("tk51", "receipt");
  const auto decoded = preview::DecodeStream(stream);
  ASSERT_FALSE(decoded.error) << decoded.error->message;
  EXPECT_FALSE(preview::CheckDocument(decoded.commands, stream.size()));
  int32_t bands = 0;
  const GrayPage dots = docs::DotsOfStream(stream, bands);
  EXPECT_EQ(dots.width(), 640);
  EXPECT_EQ(dots.rows(), 4 * 800);  // two pages, two copies each
  const char* const want[] = {"KESTREL-PAGE-1\n", "KESTREL-PAGE-1\n", "KESTREL-PAGE-2\n",
                              "KESTREL-PAGE-2\n"};
  for (int32_t i = 0; i < 4 && dots.rows() == 4 * 800; ++i) {
    EXPECT_EQ(docs::Barcodes(dir_, Rows(dots, 800 * i, 800)), want[i]) << "printed page " << i;
  }

  // page-ranges 2-2: the second page alone.
  const auto second = Print("second", pdf, "application/pdf", 8000, 10000,
                            [](ipp_t* r) { ippAddRange(r, IPP_TAG_JOB, "page-ranges", 2, 2); });
  ASSERT_TRUE(second);
  ASSERT_EQ(second->state, IPP_JSTATE_COMPLETED) << second->message;
  const GrayPage only = docs::DotsOfStream(server_.DeviceOutput("tk51", "second"), bands);
  EXPECT_EQ(only.rows(), 800);
  EXPECT_EQ(docs::Barcodes(dir_, only), "KESTREL-PAGE-2\n");
}

// Share of the dots of `box` that are set, 0 for an empty box.
double Inked(const GrayPage& dots, docs::Rect box) {
  const int64_t area = int64_t{box.w} * box.h;
  return area > 0 ? double(docs::InkIn(dots, box)) / double(area) : 0;
}

// A frame (edges and diagonals) larger than the media, in each format, on
// each tracking, with the default print-scaling: the page shrinks whole into
// the printable area, so that its frame keeps the page's proportions and each
// of its four sides is on the paper.
TEST_F(DocumentsTest, AutoShrinksALargePageWholeOnEveryTracking) {
  // 100 x 150 mm, one pixel a dot, a frame 3 mm wide.
  constexpr int32_t kWidth = 800, kHeight = 1200, kLine = 24;
  constexpr double kPoints = 72.0 / 203.2;
  const std::vector<uint8_t> frame = docs::FramedPicture(kWidth, kHeight, kLine);
  struct Document {
    const char* name;
    docs::Bytes bytes;
    const char* format;
  };
  const Document documents[] = {
      {"pdf",
       docs::MakePdf({docs::FramedPdfPage(kWidth * kPoints, kHeight * kPoints, kLine * kPoints)}),
       "application/pdf"},
      {"png", docs::WritePng(frame, kWidth, kHeight, {PNG_COLOR_TYPE_GRAY, 8}), "image/png"},
      {"jpeg", docs::WriteJpeg(frame, kWidth, kHeight, false, 0), "image/jpeg"},
  };
  struct Tracking {
    const char* name;
    MediaCol media;
    int32_t width;      // the media's width in dots
    int32_t fit_width;  // the frame's, shrunk to fit
    int32_t fit_height;
  };
  // 80 mm continuous: to the width, 0.8; 80 x 50 mm gap labels: to the
  // length, 1/3; 58 x 40 mm mark labels: to the length, 0.267.
  const Tracking trackings[] = {
      {"continuous", {.width = 8000, .length = 29700, .tracking = "continuous"}, 640, 640, 960},
      {"gap", {.width = 8000, .length = 5000, .tracking = "gap"}, 640, 267, 400},
      {"mark", {.width = 5800, .length = 4000, .tracking = "mark"}, 464, 213, 320},
  };
  for (const Tracking& t : trackings) {
    for (const Document& d : documents) {
      const std::string name = std::string("frame-") + t.name + "-" + d.name;
      SCOPED_TRACE(name);
      const int job = server_.PrintJob("tk51", name, d.bytes, d.format,
                                       [&](ipp_t* r) { AddMediaCol(r, t.media); });
      ASSERT_GT(job, 0);
      const auto end = server_.WaitForJob("tk51", job);
      ASSERT_TRUE(end);
      ASSERT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
      int32_t bands = 0;
      const GrayPage dots = docs::DotsOfStream(server_.DeviceOutput("tk51", name), bands);
      ASSERT_EQ(dots.width(), t.width);
      const docs::Rect box = docs::InkBox(dots);
      EXPECT_NEAR(box.w, t.fit_width, 3);
      EXPECT_NEAR(box.h, t.fit_height, 3);
      EXPECT_NEAR(double(box.w) / box.h, double(kWidth) / kHeight, 0.02) << "its proportions";
      EXPECT_NEAR(box.x, (t.width - box.w) / 2, 2) << "centred across";
      // Each side, a line of dots two dots inside the frame's outer edge.
      const std::pair<const char*, docs::Rect> sides[] = {
          {"top", {box.x, box.y + 2, box.w, 1}},
          {"bottom", {box.x, box.y + box.h - 3, box.w, 1}},
          {"left", {box.x + 2, box.y, 1, box.h}},
          {"right", {box.x + box.w - 3, box.y, 1, box.h}}};
      for (const auto& [side, line] : sides) EXPECT_GT(Inked(dots, line), 0.97) << side;
      // The diagonals cross in the middle.
      EXPECT_GT(docs::InkIn(dots, {box.x + box.w / 2 - 2, box.y + box.h / 2 - 2, 4, 4}), 0);
    }
  }
}

// A 4 x 6 in shipping label (address, QR code, Code 128) on 80 x 50 mm gap
// labels: shrunk whole to a third, its codes still scan from the dots.
TEST_F(DocumentsTest, AFourBySixLabelShrinksOntoAnEightyByFiftyLabelAndItsCodesScan) {
  if (!docs::HaveProgram("qrencode") || !docs::HaveProgram("zbarimg")) {
    GTEST_SKIP() << "needs qrencode and zbarimg (install-deps.sh installs them)";
  }
  // 101.6 x 152.4 mm, from the bottom: the Code 128 (1 mm modules) at 10 to
  // 35 mm, the QR code at 60 to 105 mm, the address from 120 mm up.
  const std::string qr = docs::QrCode("KESTREL-TRACK-0042", 28, 60, 45);
  const std::string modules = docs::Code128("K4X6");
  ASSERT_FALSE(qr.empty());
  ASSERT_EQ(modules.size(), 79u);
  const std::string ps =
      "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
      "/Helvetica-Bold findfont 20 scalefont setfont 30 400 moveto (KESTREL PARCEL) show\n"
      "/Helvetica findfont 14 scalefont setfont 30 375 moveto (1 Harbour Road) show\n"
      "30 357 moveto (Portside 4321) show\n" +
      qr + docs::BarsPostScript(modules, (101.6 - 79) / 2, 10, 1, 25) + "showpage\n";
  const docs::Bytes pdf = docs::PdfFromPostScript(dir_, ps);
  ASSERT_FALSE(pdf.empty());

  const auto end = Print("label-4x6", pdf, "application/pdf", 8000, 5000);
  ASSERT_TRUE(end);
  ASSERT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
  int32_t bands = 0;
  const GrayPage dots = docs::DotsOfStream(server_.DeviceOutput("tk51", "label-4x6"), bands);
  ASSERT_EQ(dots.width(), 640);
  ASSERT_EQ(dots.rows(), 400);
  // From the top of the address's capitals (146 mm) to the bottom of the
  // bars: 136 of the label's 152.4 mm, on 400 rows.
  const docs::Rect ink = docs::InkBox(dots);
  EXPECT_NEAR(ink.h, 400 * 136 / 152.4, 4);
  EXPECT_LT(ink.w, 640 / 2) << "shrunk by the label's length";
  std::string codes = docs::Barcodes(dir_, dots);
  std::vector<std::string> found;
  for (size_t at = 0, next; at < codes.size(); at = next + 1) {
    next = codes.find('\n', at);
    found.push_back(codes.substr(at, next - at));
    if (next == std::string::npos) break;
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"K4X6", "KESTREL-TRACK-0042"})) << codes;
}

TEST_F(DocumentsTest, UnreadableDocumentsAbortTheirJobAndTheNextPrints) {
  const docs::Bytes good = docs::MakePdf({{141.73, 85.04, 0, "0 g 10 10 50 50 re f\n"}});
  const docs::Bytes png =
      docs::WritePng(docs::GreyWithBlack(40, 40, {0, 0, 8, 8}), 40, 40, {PNG_COLOR_TYPE_GRAY, 8});
  const docs::Bytes locked = docs::PdfFromPostScript(
      dir_, "%!PS\n20 20 moveto 100 100 lineto stroke showpage\n",
      {"-sOwnerPassword=owner", "-sUserPassword=user", "-dEncryptionR=3", "-dKeyLength=128"});
  ASSERT_FALSE(locked.empty());
  struct Case {
    const char* name;
    docs::Bytes bytes;
    const char* format;
    const char* reason;
    const char* message;
  };
  const Case cases[] = {
      {"damaged", docs::Bytes(good.begin(), good.begin() + 40), "application/pdf",
       "document-format-error", "The PDF file is damaged and cannot be read."},
      {"mislabelled", png, "application/pdf", "document-format-error",
       "The document sent as PDF is a PNG file, not a PDF file."},
      {"locked", locked, "application/pdf", "document-password-error",
       "The PDF file is protected by a password."},
      {"cut", docs::Bytes(png.begin(), png.begin() + ptrdiff_t(png.size() / 2)), "image/png",
       "document-format-error", "The PNG image is incomplete: the file ends too early."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto end = Print(c.name, c.bytes, c.format, 5000, 3000);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
    EXPECT_TRUE(Has(end->reasons, c.reason)) << ::testing::PrintToString(end->reasons);
    EXPECT_EQ(end->message, c.message);
    // What reached the device is a whole document: prologue and epilogue, no
    // page, kept under the name of a job that did not complete.
    EXPECT_TRUE(server_.DeviceOutput("tk51", c.name).empty());
    const auto stream = server_.UnfinishedOutput("tk51", c.name);
    const auto decoded = preview::DecodeStream(stream);
    EXPECT_FALSE(decoded.error);
    EXPECT_FALSE(preview::CheckDocument(decoded.commands, stream.size()));
  }
  EXPECT_NE(server_.Log().find("The PDF file is protected by a password."), std::string::npos);

  const auto next = Print("next", good, "application/pdf", 5000, 3000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->state, IPP_JSTATE_COMPLETED) << next->message;
  int32_t bands = 0;
  const auto dots = docs::DotsOfStream(server_.DeviceOutput("tk51", "next"), bands);
  EXPECT_EQ(dots.width(), 400);
  EXPECT_EQ(dots.rows(), 240);
}

}  // namespace
}  // namespace kestrel::test
