// Documents the application cannot print, sent direct and through a CUPS
// driverless queue: PDF pages whose content stream is garbled, which would
// print as blank paper, and a PNG too large to print. Each ends its job with
// the fitting reason and a sentence the user reads, and nothing but the
// document's framing reaches the printer.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cups/cups_sandbox.h"
#include "cups/private_cupsd.h"
#include "documents/document_files.h"
#include "preview/stream_decoder.h"
#include "printer_app/app_server.h"

namespace kestrel::test {
namespace {

namespace docs = documents::test;

constexpr int kJobTimeoutSeconds = 90;
// An 80 x 160 mm receipt page.
constexpr double kReceiptWidthPt = 80 * 72 / 25.4;
constexpr double kReceiptHeightPt = 160 * 72 / 25.4;

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = char(random() & 0xff);
  return bytes;
}

// A receipt page whose content stream is random bytes.
docs::Bytes RandomContentPdf() {
  return docs::MakePdf({{kReceiptWidthPt, kReceiptHeightPt, 0, RandomBytes(600, 7)}});
}

// A receipt PDF made by Ghostscript (its page stream compressed) whose page
// stream has random bytes written over all but its first bytes.
docs::Bytes OverwrittenStreamPdf(const docs::TempDir& dir) {
  docs::Bytes pdf = docs::PdfFromPostScript(
      dir,
      "%!PS\n<< /PageSize [226.77 453.54] >> setpagedevice\n"
      "/Courier findfont 12 scalefont setfont 20 400 moveto (TOTAL 12.50) show\n"
      "20 300 180 40 rectfill showpage\n");
  const std::string text(pdf.begin(), pdf.end());
  const size_t content = text.find("/Filter /FlateDecode");
  const size_t stream = text.find("stream\n", content);
  const size_t end = text.find("endstream", stream);
  if (content == std::string::npos || stream == std::string::npos || end == std::string::npos ||
      end < stream + 7 + 8)
    return {};
  const std::string noise = RandomBytes(end - stream - 7 - 4, 11);
  std::copy(noise.begin(), noise.end(), pdf.begin() + ptrdiff_t(stream + 7 + 2));
  return pdf;
}

// A white PNG of 10,000 x 10,000 pixels.
docs::Bytes HugePng() {
  constexpr int32_t kSide = 10000;
  return docs::WritePng(std::vector<uint8_t>(size_t(kSide) * kSide, 255), kSide, kSide,
                        {PNG_COLOR_TYPE_GRAY, 8});
}

struct Unreadable {
  const char* name;
  docs::Bytes bytes;
  const char* format;
  const char* reason;   // the application's job-state-reasons
  const char* message;  // its job-state-message
};

std::vector<Unreadable> UnreadableDocuments(const docs::TempDir& dir) {
  return {
      {"random-content", RandomContentPdf(), "application/pdf", "document-format-error",
       "The PDF file is damaged: page 1 cannot be read."},
      {"overwritten-stream", OverwrittenStreamPdf(dir), "application/pdf", "document-format-error",
       "The PDF file is damaged: page 1 cannot be read."},
      {"huge-png", HugePng(), "image/png", "document-unprintable-error",
       "The PNG image is too large to print (10000 x 10000 pixels)."},
  };
}

bool Has(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// No band: the stream is the document's framing alone.
void ExpectNoPage(const std::vector<uint8_t>& stream) {
  const auto decoded = preview::DecodeStream(stream);
  EXPECT_FALSE(decoded.error);
  EXPECT_FALSE(preview::CheckDocument(decoded.commands, stream.size()));
  int32_t bands = 0;
  docs::DotsOfStream(stream, bands);
  EXPECT_EQ(bands, 0);
}

std::string PrinterStateMessage(const AppServer& server) {
  ipp_t* response = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, "tk51");
  const char* value =
      ippGetString(ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT), 0, nullptr);
  const std::string text = value ? value : "";
  ippDelete(response);
  return text;
}

// Each aborts its job with its reason and sentence, which the idle printer's
// printer-state-message repeats until the next job.
TEST(UnreadableDocuments, SentDirectTheyAbortWithTheirReasonAndSentence) {
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51"));
  docs::TempDir dir;
  for (const Unreadable& d : UnreadableDocuments(dir)) {
    SCOPED_TRACE(d.name);
    ASSERT_FALSE(d.bytes.empty());
    const int job = server.PrintJob("tk51", d.name, d.bytes, d.format);
    ASSERT_GT(job, 0);
    const auto end = server.WaitForJob("tk51", job);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
    EXPECT_TRUE(Has(end->reasons, d.reason)) << ::testing::PrintToString(end->reasons);
    EXPECT_EQ(end->message, d.message);
    EXPECT_TRUE(server.DeviceOutput("tk51", d.name).empty());
    ExpectNoPage(server.UnfinishedOutput("tk51", d.name));
    EXPECT_EQ(PrinterStateMessage(server), "Job " + std::to_string(job) + " aborted: " + d.message);
  }
  // The library's own messages about the garbled stream are in the job's log.
  EXPECT_NE(server.Log().find("PDF: error"), std::string::npos);

  const int good = server.PrintJob(
      "tk51", "good", docs::MakePdf({{kReceiptWidthPt, kReceiptHeightPt, 0, "0 g 9 9 90 90 re f"}}),
      "application/pdf");
  ASSERT_GT(good, 0);
  const auto end = server.WaitForJob("tk51", good);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
  EXPECT_EQ(PrinterStateMessage(server), "Idle.");
}

// A blank page, and a page drawn with a few of the library's complaints, still
// print: only a page with complaints and nothing drawn is refused.
TEST(UnreadableDocuments, ABlankPageOrAPageWithSomeDamageStillPrints) {
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51"));
  const std::string box = "0 g 20 20 100 40 re f\n";
  struct Case {
    const char* name;
    std::string content;
    bool inked;
  };
  const Case cases[] = {
      {"blank", "", false},
      {"box-then-noise", box + RandomBytes(200, 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int job = server.PrintJob(
        "tk51", c.name, docs::MakePdf({{kReceiptWidthPt, kReceiptHeightPt, 0, c.content}}),
        "application/pdf");
    ASSERT_GT(job, 0);
    const auto end = server.WaitForJob("tk51", job);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
    int32_t bands = 0;
    const GrayPage dots = docs::DotsOfStream(server.DeviceOutput("tk51", c.name), bands);
    EXPECT_EQ(docs::InkBox(dots).w > 0, c.inked);
  }
}

std::string Text(ipp_t* response, const char* name) {
  const char* value = ippGetString(ippFindAttribute(response, name, IPP_TAG_ZERO), 0, nullptr);
  return value ? value : "";
}

// Through a driverless queue CUPS runs its own filters first: a random page
// stream reaches the application as it is, and the PNG as PNG. The
// application aborts each job as it does a direct one; CUPS's ipp backend
// passes on only the printer's printer-state-message, which carries the
// sentence to the CUPS job (then CUPS ends the job its own way: see the
// README).
TEST(UnreadableDocuments, ThroughADriverlessQueueCupsGetsTheSentence) {
  CupsSandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  AppServer app;
  ASSERT_TRUE(app.running());
  ASSERT_TRUE(app.AddPrinter("tk51"));
  PrivateCupsd cupsd(sandbox);
  ASSERT_TRUE(cupsd.running());
  const CommandResult added = RunCommand(
      {KESTREL_LPADMIN, "-p", "driverless", "-E", "-v", app.PrinterUri("tk51"), "-m", "everywhere"},
      cupsd.ClientEnvironment());
  ASSERT_EQ(added.exit_status, 0) << added.err << cupsd.ErrorLogTail();

  docs::TempDir dir;
  int app_job = 0;
  for (const Unreadable& d : UnreadableDocuments(dir)) {
    // CUPS's pdftopdf rewrites a compressed stream it cannot decode as an
    // empty one: the application gets a blank page (see the README).
    if (std::string(d.name) == "overwritten-stream") continue;
    SCOPED_TRACE(d.name);
    ASSERT_FALSE(d.bytes.empty());
    const std::string file = dir.Write(d.name, d.bytes);
    const CommandResult lp =
        RunCommand({KESTREL_LP, "-d", "driverless", "-t", d.name, file}, cupsd.ClientEnvironment());
    ASSERT_EQ(lp.exit_status, 0) << lp.err;
    const int job = LpJobId(std::string(lp.out.begin(), lp.out.end()), "driverless");
    ASSERT_GT(job, 0);
    const auto state = cupsd.WaitForJob(job, kJobTimeoutSeconds);
    ASSERT_TRUE(state) << cupsd.ErrorLogTail();

    const auto end = app.WaitForJob("tk51", ++app_job);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
    EXPECT_TRUE(Has(end->reasons, d.reason)) << ::testing::PrintToString(end->reasons);
    EXPECT_EQ(end->message, d.message);
    EXPECT_TRUE(app.DeviceOutput("tk51", d.name).empty());
    ExpectNoPage(app.UnfinishedOutput("tk51", d.name));
    const std::string relayed = "[Job " + std::to_string(job) + "] Job " + std::to_string(app_job) +
                                " aborted: " + d.message;
    EXPECT_NE(ReadText(sandbox.Path("log/error_log")).find(relayed), std::string::npos)
        << relayed << "\n"
        << cupsd.ErrorLogTail();

    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/printers/driverless");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    ipp_t* response = cupsd.Request(request, "/");
    std::printf("%s through CUPS: CUPS's job %s, \"%s\"\n", d.name,
                ippEnumString("job-state", int(*state)),
                Text(response, "job-printer-state-message").c_str());
    ippDelete(response);
  }
}

}  // namespace
}  // namespace kestrel::test
