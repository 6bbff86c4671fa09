// Documents made by the tests: PNG and JPEG images written with libpng and
// libjpeg, small PDF files written object by object, PDF files made by
// Ghostscript from PostScript; and where the ink is on a page picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "documents/documents.h"

namespace kestrel::documents::test {

using Bytes = std::vector<uint8_t>;

// A picture of w x h pixels of `grey` with a black rectangle.
struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};
std::vector<uint8_t> GreyWithBlack(int32_t w, int32_t h, Rect black, uint8_t grey = 255);

struct PngForm {
  int color_type = 0;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  bool interlaced = false;
  uint32_t pixels_per_metre = 0;  // 0: no pHYs chunk
};
// A PNG of the grey picture in the given form: colour forms repeat the grey in
// each channel, palettes hold the greys used, alpha forms are opaque except
// where `transparent` is set (alpha 0 over a black pixel).
Bytes WritePng(const std::vector<uint8_t>& grey, int32_t w, int32_t h, const PngForm& form,
               const std::vector<bool>& transparent = {});

// A JPEG of the grey picture, as grey or as colour, at `dpi` (0: none).
Bytes WriteJpeg(const std::vector<uint8_t>& grey, int32_t w, int32_t h, bool colour, int dpi,
                bool progressive = false);

// A PDF page of width x height points, with /Rotate `rotate`, whose content
// stream `content` draws in points from the bottom left.
struct PdfPage {
  double width = 0, height = 0;
  int rotate = 0;
  std::string content;
};
// Every page gets the /Resources dictionary `resources`, unless it is empty.
Bytes MakePdf(const std::vector<PdfPage>& pages, const std::string& resources = "");
// The content that fills a rectangle of the page black, in millimetres from
// the page's top left corner.
std::string BlackBoxMm(const PdfPage& page, double x, double y, double w, double h);

// A folder under the build tree, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const Bytes& bytes) const;

 private:
  std::string path_;
};

// Runs Ghostscript on a PostScript program; empty when it fails.
Bytes PdfFromPostScript(const TempDir& dir, const std::string& postscript,
                        const std::vector<std::string>& extra = {});

// The smallest rectangle holding every pixel darker than 128; w = 0 when none.
Rect InkBox(const uint8_t* pixels, int32_t width, int32_t height);
inline Rect InkBox(const GrayPage& picture) {
  return InkBox(picture.data(), picture.width(), picture.rows());
}
// Pixels darker than 128 inside `r`.
int64_t InkIn(const GrayPage& picture, Rect r);

// The dots of every band of a printer stream, one byte a dot (0 for a dot,
// 255 for none), the bands one below the other; `bands` counts them.
GrayPage DotsOfStream(const Bytes& stream, int32_t& bands);

// The text of the barcodes and QR codes zbarimg finds on the picture, one a
// line; empty when none.
std::string Barcodes(const TempDir& dir, const GrayPage& picture);

// PostScript that draws a QR code of `text`, `size` mm across, its lower left
// corner at (x, y) mm; empty when qrencode fails.
std::string QrCode(const std::string& text, double x, double y, double size);
// A PostScript page of width x height mm with that QR code; empty when
// qrencode fails.
std::string QrPage(const std::string& text, double width, double height, double x, double y,
                   double size);

// The modules of a Code 128 symbol of `text` in code set B (printable ASCII),
// start, check and stop symbols included: '1' a bar module, '0' a space.
std::string Code128(const std::string& text);
// PostScript that fills the bars of `modules`, each `module` mm wide and
// `height` mm high, from (x, y) mm.
std::string BarsPostScript(const std::string& modules, double x, double y, double module,
                           double height);

// A page of w x h pixels, white, with a black frame `line` pixels wide along
// its edges and both of its diagonals.
std::vector<uint8_t> FramedPicture(int32_t w, int32_t h, int32_t line);
// The same as a PDF page of w x h points and a line of `line` points.
PdfPage FramedPdfPage(double w, double h, double line);

// The picture as a binary PGM file.
Bytes Pgm(const GrayPage& picture);

// Whether a program of this name is on the PATH.
bool HaveProgram(const std::string& name);

// Expects that every child of the test has been waited for.
void ExpectNoChildLeft();

}  // namespace kestrel::documents::test
