// kestrel-render: the program Document::Open starts for a document. It
// reads a PNG or JPEG document itself and hands a PDF document to
// kestrel-render-pdf beside it, which loads the PDF library, so that an
// image is printed without loading that library and the thirty others it
// needs. Started as `kestrel-render serve ...` it reads image documents one
// after another, for a renderer pool.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "documents/image_page.h"
#include "documents/render_run.h"

namespace kestrel::documents {
namespace {

// The PDF renderer's path: beside this program's own file.
std::string PdfRendererPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  const std::string path(self, size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string()
                                    : path.substr(0, slash + 1) + "kestrel-render-pdf";
}

bool IsPdf(int argc, char** argv) {
  RenderSettings s;
  return ParseRenderArguments(std::vector<std::string>(argv + 1, argv + argc), s) &&
         s.format == Format::Pdf;
}

}  // namespace
}  // namespace kestrel::documents

int main(int argc, char** argv) {
  using namespace kestrel::documents;
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0)
    return ServeDocuments(argc, argv, RenderImage);
  if (IsPdf(argc, argv)) {
    // Nothing has been written yet: the PDF renderer greets the parent itself.
    const std::string pdf = PdfRendererPath();
    if (!pdf.empty()) execv(pdf.c_str(), argv);
    return 127;
  }
  return RunRenderer(argc, argv, RenderImage);
}
