// kestrel-render: reads one document from standard input and writes its
// pages, placed on the media, to standard output as the records of
// render_protocol.h. Document::Open starts it under its limits; a crash or a
// hang here ends this process only.
#include <fontconfig/fontconfig.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "documents/compose.h"
#include "documents/image_decode.h"
#include "documents/image_page.h"
#include "documents/placement.h"
#include "documents/render_protocol.h"

namespace kestrel::documents {
namespace {

constexpr int kMaxLogLines = 20;

void WriteAll(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(1);  // the reader is gone
    p += n;
    size -= size_t(n);
  }
}

void Send(const std::vector<uint8_t>& bytes) { WriteAll(bytes.data(), bytes.size()); }

void SendPage(int32_t number, const GreyPicture& page) {
  Send(EncodePageHeader(uint32_t(number), uint32_t(page.width), uint32_t(page.height)));
  WriteAll(page.pixels.get(), size_t(page.width) * size_t(page.height));
}

int SendError(ErrorKind kind, const std::string& message) {
  Send(EncodeError(kind, message));
  return 0;
}

// Sends the PDF library's messages on as diagnostic lines, the first
// kMaxLogLines of them; `closure` counts them.
void ForwardLibraryMessage(const std::string& message, void* closure) {
  int& lines = *static_cast<int*>(closure);
  if (lines++ < kMaxLogLines) Send(EncodeLog("PDF: " + message));
}

void RunFault(Fault fault) {
  switch (fault) {
    case Fault::None: return;
    case Fault::Abort: std::abort();
    case Fault::Hang:
      for (;;) pause();
    case Fault::Spin: {
      volatile uint64_t turns = 0;
      for (;;) turns = turns + 1;
    }
    case Fault::Exhaust: {
      std::vector<std::unique_ptr<uint8_t[]>> blocks;
      for (;;) {
        blocks.emplace_back(new uint8_t[64 << 20]);
        std::memset(blocks.back().get(), 1, 64 << 20);
      }
    }
  }
}

// Whether nothing was drawn on the picture.
bool AllWhite(const GreyPicture& picture) {
  const uint8_t* p = picture.pixels.get();
  return std::all_of(p, p + size_t(picture.width) * size_t(picture.height),
                     [](uint8_t pixel) { return pixel == 255; });
}

std::string DamagedPage(int32_t number) {
  return "The PDF file is damaged: page " + std::to_string(number) + " cannot be read.";
}

bool ReadDocument(int64_t limit, std::vector<uint8_t>& data, Error& error) {
  const auto too_large = [&] {
    error = {ErrorKind::Unprintable, "The document is larger than the printer application takes (" +
                                         std::to_string(limit >> 20) + " MiB)."};
    return false;
  };
  struct stat st{};
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > limit)
    return too_large();
  if (S_ISREG(st.st_mode)) data.reserve(size_t(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = {ErrorKind::Unprintable, "The document could not be read."};
      return false;
    }
    if (n == 0) return true;
    if (int64_t(data.size()) + n > limit) return too_large();
    data.insert(data.end(), buffer, buffer + n);
  }
}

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
    GreyPicture picture;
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

int RenderImage(const std::vector<uint8_t>& data, const RenderSettings& s) {
  GreyPicture page;
  Error error;
  if (!ImagePage(data.data(), data.size(), s, page, error))
    return SendError(error.kind, error.message);
  int32_t sent = 0;
  if (PageSelected(s.ranges, 1)) {
    SendPage(1, page);
    sent = 1;
  }
  Send(EncodeEnd(uint32_t(sent)));
  return 0;
}

int Run(int argc, char** argv) {
  RenderSettings s;
  if (!ParseRenderArguments(std::vector<std::string>(argv + 1, argv + argc), s)) {
    std::fprintf(stderr, "usage: kestrel-render format=... (see image_page.h)\n");
    return 2;
  }
  Send(EncodeHello());
  try {
    RunFault(s.fault);
    std::vector<uint8_t> data;
    Error error;
    if (!ReadDocument(s.document_bytes, data, error)) return SendError(error.kind, error.message);
    return s.format == Format::Pdf ? RenderPdf(data, s) : RenderImage(data, s);
  } catch (const std::bad_alloc&) {
    return SendError(ErrorKind::Unprintable,
                     "The document needs more memory than the printer application allows.");
  }
}

}  // namespace
}  // namespace kestrel::documents

// The PDF library loads the system's font configuration the first time it
// looks for a font the document does not carry, and never releases it.
int main(int argc, char** argv) {
  const int status = kestrel::documents::Run(argc, argv);
  FcFini();
  return status;
}
