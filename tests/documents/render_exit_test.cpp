// kestrel-render ends every run it finishes with exit status 0, in the
// sanitizer builds with their leak check too: a PDF whose font is not in the
// file has the PDF library load the system's font configuration, an image
// does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/document_files.h"
#include "documents/image_page.h"
#include "documents/render_protocol.h"
#include "support/run_program.h"

namespace kestrel::documents {
namespace {

using test::Bytes;

struct Case {
  const char* what;
  Format format;
  Bytes document;
};

TEST(RenderExit, AFinishedRunExitsCleanly) {
  const test::PdfPage page{100, 60, 0, "BT /F1 12 Tf 10 20 Td (Receipt) Tj ET\n"};
  const std::string helvetica =
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  const Case cases[] = {
      {"a PDF with a font of the system's", Format::Pdf, test::MakePdf({page}, helvetica)},
      {"a PNG image", Format::Png,
       test::WritePng(std::vector<uint8_t>(40 * 30, 0), 40, 30, test::PngForm{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderSettings settings;
    settings.format = c.format;
    settings.media = Media{640, 0};
    settings.document_bytes = Limits{}.document_bytes;
    settings.image_pixels = Limits{}.image_pixels;
    settings.cpu_seconds = Limits{}.cpu_seconds;
    std::vector<std::string> argv = RenderArguments(settings);
    argv.insert(argv.begin(), "kestrel-render");
    const kestrel::test::ProgramRun run = kestrel::test::RunProgram(
        KESTREL_RENDER_BINARY, argv, kestrel::test::EnvironmentWith({}), c.document);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::vector<uint8_t> end = EncodeEnd(1);
    ASSERT_GE(run.out.size(), end.size());
    EXPECT_TRUE(std::equal(end.begin(), end.end(), run.out.end() - std::ptrdiff_t(end.size())))
        << "the run ends with its one page";
  }
}

}  // namespace
}  // namespace kestrel::documents
