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
documents::GreyPicture Rows(const documents::GreyPicture& p, int32_t from, int32_t count) {
  documents::GreyPicture out;
  out.width = p.width;
  out.height = count;
  out.pixels = std::make_unique<uint8_t[]>(size_t(p.width) * size_t(count));
  std::copy(p.pixels.get() + size_t(from) * size_t(p.width),
            p.pixels.get() + size_t(from + count) * size_t(p.width), out.pixels.get());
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
  const documents::GreyPicture dots = docs::DotsOfStream(stream, bands);
  EXPECT_EQ(dots.width, 640);
  EXPECT_EQ(dots.height, 4 * 800);  // two pages, two copies each
  const char* const want[] = {"KESTREL-PAGE-1\n", "KESTREL-PAGE-1\n", "KESTREL-PAGE-2\n",
                              "KESTREL-PAGE-2\n"};
  for (int32_t i = 0; i < 4 && dots.height == 4 * 800; ++i) {
    EXPECT_EQ(docs::Barcodes(dir_, Rows(dots, 800 * i, 800)), want[i]) << "printed page " << i;
  }

  // page-ranges 2-2: the second page alone.
  const auto second = Print("second", pdf, "application/pdf", 8000, 10000,
                            [](ipp_t* r) { ippAddRange(r, IPP_TAG_JOB, "page-ranges", 2, 2); });
  ASSERT_TRUE(second);
  ASSERT_EQ(second->state, IPP_JSTATE_COMPLETED) << second->message;
  const documents::GreyPicture only =
      docs::DotsOfStream(server_.DeviceOutput("tk51", "second"), bands);
  EXPECT_EQ(only.height, 800);
  EXPECT_EQ(docs::Barcodes(dir_, only), "KESTREL-PAGE-2\n");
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
    // What reached the device is a whole document: prologue and epilogue, no page.
    const auto stream = server_.DeviceOutput("tk51", c.name);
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
  EXPECT_EQ(dots.width, 400);
  EXPECT_EQ(dots.height, 240);
}

}  // namespace
}  // namespace kestrel::test
