// kestrel-render ends every run it finishes with exit status 0, in the
// sanitizer builds with their leak check too: a PDF whose font is not in the
// file has the PDF library load the system's font configuration, an image
// does not; a renderer serving documents one after another exits 0 when its
// socket closes, and 2 at a request it does not take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "documents/document_files.h"
#include "documents/image_page.h"
#include "documents/render_protocol.h"
#include "documents/renderer_process.h"
#include "support/run_program.h"

namespace kestrel::documents {
namespace {

using test::Bytes;

// Starts kestrel-render as a child process and judges it by its exit status and the records it
// sends. One test gives a fresh process a single document through RunProgram and looks at the tail
// of its output. The other two start a serving renderer, pass it an open descriptor with
// SendDocument and, where an answer is due, read it through FdSource and RecordReader. In both of
// these, Reap has to come before status() is examined.
struct Case {
  const char* what;
  Format format;
  Bytes document;
};

TEST(RenderExit, AFinishedRunExitsCleanly) {
  const test::PdfPage page{100, 60, 0, "BT /F1 12 Tf 10 20 Td (Receipt) Tj ET\n"};
  // The font dictionary names Helvetica but has no FontDescriptor, and so no embedded font
  // program: drawing "Receipt" needs a font from outside the PDF.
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
    // RenderArguments gives the settings alone, so the program's name goes in front as argv[0].
    argv.insert(argv.begin(), "kestrel-render");
    const kestrel::test::ProgramRun run = kestrel::test::RunProgram(
        KESTREL_RENDER_BINARY, argv, kestrel::test::EnvironmentWith({}), c.document);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::vector<uint8_t> end = EncodeEnd(1);
    // This has to stop the test when the output is shorter than an end record, as the subtraction
    // below would otherwise step before the start of run.out.
    ASSERT_GE(run.out.size(), end.size());
    EXPECT_TRUE(std::equal(end.begin(), end.end(), run.out.end() - std::ptrdiff_t(end.size())))
        << "the run ends with its one page";
  }
}

// Blocking reads of a descriptor.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ReadStatus Read(uint8_t* data, size_t size) override {
    // read() may return fewer bytes than asked for, so the loop goes on until the block is full;
    // Ok means that all of it arrived. A size of 0 gives Ok without touching the descriptor.
    while (size > 0) {
      const ssize_t n = read(fd_, data, size);
      if (n == 0) return ReadStatus::Eof;
      if (n < 0) return ReadStatus::Failed;
      data += n;
      size -= size_t(n);
    }
    return ReadStatus::Ok;
  }

 private:
  // Borrowed: the class never closes it, so its owner must keep it open while the source is in
  // use.
  int fd_;
};

RenderSettings PngOnTheRoll() {
  RenderSettings settings;
  settings.format = Format::Png;
  settings.media = Media{640, 0};
  settings.document_bytes = Limits{}.document_bytes;
  settings.image_pixels = Limits{}.image_pixels;
  settings.cpu_seconds = Limits{}.cpu_seconds;
  return settings;
}

TEST(RenderExit, AServingRendererExitsCleanlyWhenItsSocketCloses) {
  test::TempDir dir;
  const std::string path = dir.Write(
      "label.png", test::WritePng(std::vector<uint8_t>(40 * 30, 0), 40, 30, test::PngForm{}));
  std::unique_ptr<RendererProcess> renderer =
      RendererProcess::StartServing(KESTREL_RENDER_BINARY, 0);
  ASSERT_TRUE(renderer);
  FdSource source(renderer->records());
  const JobContext job;
  for (int document = 0; document < 3; ++document) {
    SCOPED_TRACE(document);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(renderer->SendDocument(RenderArguments(PngOnTheRoll()), fd));
    close(fd);
    // Each document's answer opens with its own greeting and counts its pages afresh, so each
    // needs a new reader. The source can be shared because it holds no bytes back between reads.
    RecordReader reader(source, PageRule{640, 0, {}}, job);
    ASSERT_EQ(reader.ReadHello(), ParseResult::Ok);
    Record record;
    std::string detail;
    ASSERT_EQ(reader.Next(record, detail), ParseResult::Ok) << detail;
    EXPECT_EQ(record.type, RecordType::Page);
    ASSERT_EQ(reader.Next(record, detail), ParseResult::Ok) << detail;
    EXPECT_EQ(record.type, RecordType::End);
    // Asked only after the End record has been read, when nothing of this document's answer is
    // outstanding.
    EXPECT_TRUE(renderer->Idle());
  }
  renderer->Dismiss();
  renderer->Reap(false);
  // status() is a raw wait status: WEXITSTATUS means something only when WIFEXITED holds, so a
  // renderer killed by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(renderer->status()) && WEXITSTATUS(renderer->status()) == 0)
      << "wait status " << renderer->status();
}

TEST(RenderExit, AServingRendererRefusesARequestItDoesNotTake) {
  test::TempDir dir;
  const std::string path = dir.Write("doc", test::Bytes{'%', 'P', 'D', 'F'});
  RenderSettings pdf = PngOnTheRoll();
  pdf.format = Format::Pdf;
  std::vector<std::string> missing = RenderArguments(PngOnTheRoll());
  missing.pop_back();
  // Three refusals: a complete request for a PDF, an image request without its last argument, and
  // one argument alone.
  const std::vector<std::string> requests[] = {RenderArguments(pdf), missing, {"format=png"}};
  for (const std::vector<std::string>& request : requests) {
    SCOPED_TRACE(request.front());
    // A refusal ends the process, so each request gets a renderer of its own. Dismiss is not
    // called here: the exit with 2 must come from the request itself.
    std::unique_ptr<RendererProcess> renderer =
        RendererProcess::StartServing(KESTREL_RENDER_BINARY, 0);
    ASSERT_TRUE(renderer);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(renderer->SendDocument(request, fd));
    close(fd);
    renderer->Reap(false);
    EXPECT_TRUE(WIFEXITED(renderer->status()) && WEXITSTATUS(renderer->status()) == 2)
        << "wait status " << renderer->status();
  }
}

}  // namespace
}  // namespace kestrel::documents
