// The PDF the end-to-end tests print: a short receipt on 80 x 297 mm pages
// (the PPD's default w226h842), drawn by a PostScript program of known layout
// and turned into PDF by Ghostscript, so that a test knows where ink must be.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::test {

// A rectangle on the page in points, from the lower left corner, as drawn.
struct PointBox {
  double x0, y0, x1, y1;
};

// A rectangle of printer dots: rows from the top, columns from the left; the
// ends are excluded.
struct DotBox {
  int64_t row0, row1, col0, col1;
  int64_t area() const { return (row1 - row0) * (col1 - col0); }
};

inline constexpr double kDocumentWidthPt = 226;
inline constexpr double kDocumentHeightPt = 842;

// Three lines of text in 12 point Courier Bold.
inline constexpr PointBox kTextBox{28, 734, 154, 794};
// A solid black bar.
inline constexpr PointBox kBarBox{30, 600, 196, 620};
// A box of 50 % grey, which the halftone modes print differently.
inline constexpr PointBox kGreyBox{30, 400, 196, 500};

// A solid square whose place tells page `page` (1, 2, ...) from the others.
PointBox PageMarkBox(int page);

// Writes a PDF of `pages` pages of the test receipt to `path` with Ghostscript;
// false on failure (reported to the test).
bool WriteTestPdf(const std::string& path, int pages);

// Writes the PDF of one page `width` x `height` points whose edges carry a
// black frame kFrameLinePt wide, its outer edge on the page's edge, and
// nothing else, to `path`; false on failure (reported to the test).
inline constexpr double kFrameLinePt = 8;
bool WriteFramedPdf(const std::string& path, double width, double height);

// Writes the PDF of one page `width_mm` x `height_mm`, a receipt or a letter
// whose first ink is `top_mm` below the page's top edge: a 4 mm bar across,
// then lines of text down to two thirds of the page; false on failure
// (reported to the test).
bool WriteDocumentPdf(const std::string& path, double width_mm, double height_mm, double top_mm);

// The printer dots of `box` on a page printed at 203 dpi from its top left
// corner, widened by `margin` dots on every side (negative narrows it).
DotBox DotsOf(const PointBox& box, int64_t margin);

}  // namespace kestrel::test
