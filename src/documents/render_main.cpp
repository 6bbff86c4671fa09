// kestrel-render-pdf: the renderer of PDF documents, the only program that
// loads the PDF library; kestrel-render hands it the PDF documents. It reads
// one document from standard input and writes its pages, placed on the
// media, to standard output as the records of render_protocol.h, under the
// limits its arguments give; a crash or a hang here ends this process only.
#include <fontconfig/fontconfig.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "documents/compose.h"
#include "documents/image_decode.h"
#include "documents/image_page.h"
#include "documents/placement.h"
#include "documents/render_protocol.h"
#include "documents/render_run.h"

namespace kestrel::documents {
namespace {

constexpr int kMaxLogLines = 20;

// Sends the PDF library's messages on as diagnostic lines, the first
// kMaxLogLines of them; `closure` counts them.
void ForwardLibraryMessage(const std::string& message, void* closure) {
  int& lines = *static_cast<int*>(closure);
  if (lines++ < kMaxLogLines) Send(EncodeLog("PDF: " + message));
}

// Whether nothing was drawn on the picture.
bool AllWhite(const GrayPage& picture) {
  const uint8_t* p = picture.data();
  return std::all_of(p, p + picture.pixels(), [](uint8_t pixel) { return pixel == 255; });
}

std::string DamagedPage(int32_t number) {
  return "The PDF file is damaged: page " + std::to_string(number) + " cannot be read.";
}

// One quarter turn counter-clockwise is three clockwise, hence 1 gives 270 degrees and 3 gives 90.
poppler::rotation_enum RotationOf(int32_t quarter_turns) {
  // The library turns clockwise; the placement counts counter-clockwise.
  switch (quarter_turns) {
    case 1: return poppler::rotate_270;
    case 2: return poppler::rotate_180;
    case 3: return poppler::rotate_90;
    default: return poppler::rotate_0;
  }
}

int RenderPdf(const std::vector<uint8_t>& data, const RenderSettings& s) {
  const char* actual = SniffFormat(data.data(), data.size());
  if (!actual || std::strcmp(actual, "PDF") != 0) {
    return SendError(ErrorKind::Format, actual ? std::string("The document sent as PDF is a ") +
                                                     actual + " file, not a PDF file."
                                               : "The document sent as PDF is not a PDF file.");
  }
  int log_lines = 0;
  poppler::set_debug_error_function(ForwardLibraryMessage, &log_lines);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(data.data()), int(data.size())));
  if (!doc) return SendError(ErrorKind::Format, "The PDF file is damaged and cannot be read.");
  if (doc->is_locked()) {
    return SendError(ErrorKind::Password, "The PDF file is protected by a password.");
  }
  const int count = doc->pages();
  if (count <= 0) return SendError(ErrorKind::Format, "The PDF file has no pages.");

  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_paper_color(0xffffffff);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  int32_t sent = 0;
  for (int32_t number = 1; number <= count; ++number) {
    if (!PageSelected(s.ranges, number)) continue;
    const int messages_before = log_lines;
    std::unique_ptr<poppler::page> page(doc->create_page(number - 1));
    if (!page) return SendError(ErrorKind::Format, DamagedPage(number));
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const poppler::page::orientation_enum own = page->orientation();
    const bool turned = own == poppler::page::landscape || own == poppler::page::seascape;
    const double w = DotsFromPoints(turned ? box.height() : box.width());
    const double h = DotsFromPoints(turned ? box.width() : box.height());
    Placement p;
    if (!PlacePage(w, h, s.media, s.scaling, s.orientation, p)) {
      return SendError(ErrorKind::Unprintable, PlacementError(w, h));
    }
    GrayPage picture;
    if (!NewWhitePicture(p.page_width, p.page_height, picture)) {
      return SendError(ErrorKind::Unprintable, "There was not enough memory for the page.");
    }
    if (p.visible_width > 0 && p.visible_height > 0) {
      const double dpi = kDotsPerInch * p.scale;
      const poppler::image image =
          renderer.render_page(page.get(), dpi, dpi, int(p.visible_x - p.x), int(p.visible_y - p.y),
                               p.visible_width, p.visible_height, RotationOf(p.quarter_turns));
      if (!image.is_valid() || image.format() != poppler::image::format_gray8 ||
          image.width() < 0 || image.height() < 0 || image.bytes_per_row() < 0 ||
          !CopySlice(reinterpret_cast<const uint8_t*>(image.const_data()),
                     size_t(image.bytes_per_row()) * size_t(image.height()), image.width(),
                     image.height(), image.bytes_per_row(), p, picture)) {
        return SendError(ErrorKind::Unprintable,
                         "Page " + std::to_string(number) + " of the PDF file could not be drawn.");
      }
    }
    // A page whose content the library could not read (its messages say so)
    // and drew nothing of would print as blank paper.
    if (log_lines > messages_before && AllWhite(picture))
      return SendError(ErrorKind::Format, DamagedPage(number));
    SendPage(number, picture);
    ++sent;
  }
  Send(EncodeEnd(uint32_t(sent)));
  return 0;
}

int Render(const std::vector<uint8_t>& data, const RenderSettings& s) {
  return s.format == Format::Pdf ? RenderPdf(data, s) : RenderImage(data, s);
}

}  // namespace
}  // namespace kestrel::documents

// The PDF library loads the system's font configuration the first time it
// looks for a font the document does not carry, and never releases it.
int main(int argc, char** argv) {
  const int status = kestrel::documents::RunRenderer(argc, argv, kestrel::documents::Render);
  FcFini();
  return status;
}
