/*
 * Makes the PDFs that the filter tests print and converts drawn boxes to printed dots. The writers
 * format a small PostScript program and hand it to WritePdf, which has Ghostscript turn it into a
 * PDF. PostScript measures in points from the bottom left while printed rows count down from the
 * top; DotsOf bridges the two.
 */
#include "cups/test_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "cups/cups_sandbox.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

constexpr double kDotsPerPoint = 203.0 / 72.0;

// The receipt as PostScript; every mark lies inside one of the boxes of the
// header.
std::string ReceiptPostScript(int pages) {
  // The finished program must fit with its closing null, as snprintf cuts off whatever is longer.
  char text[2048];
  std::snprintf(text, sizeof text,
                "%%!PS-Adobe-3.0\n"
                "<< /PageSize [%g %g] >> setpagedevice\n"
                "/Courier-Bold findfont 12 scalefont setfont\n"
                "1 1 %d {\n"
                "  /page exch def\n"
                "  0 setgray\n"
                "  30 780 moveto (KESTREL CAFE) show\n"
                "  30 760 moveto (Flat white  7.00) show\n"
                "  30 740 moveto (TOTAL      18.90) show\n"
                "  %g %g %g %g rectfill\n"
                "  0.5 setgray %g %g %g %g rectfill\n"
                "  0 setgray page 1 sub 40 mul 30 add 200 20 20 rectfill\n"
                "  showpage\n"
                "} for\n",
                kDocumentWidthPt, kDocumentHeightPt, pages, kBarBox.x0, kBarBox.y0,
                kBarBox.x1 - kBarBox.x0, kBarBox.y1 - kBarBox.y0, kGreyBox.x0, kGreyBox.y0,
                kGreyBox.x1 - kGreyBox.x0, kGreyBox.y1 - kGreyBox.y0);
  return text;
}

bool WritePdf(const std::string& path, const std::string& postscript) {
  const std::string ps = WriteFile("document.ps", postscript);
  const CommandResult gs = RunCommand({KESTREL_GHOSTSCRIPT, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                       "-sDEVICE=pdfwrite", "-sOutputFile=" + path, ps});
  // Done before the exit status is looked at, so a failed run leaves no intermediate file either.
  std::remove(ps.c_str());
  EXPECT_EQ(gs.exit_status, 0) << "Ghostscript could not write " << path << ":\n" << gs.err;
  return gs.exit_status == 0;
}

}  // namespace

PointBox PageMarkBox(int page) {
  // Repeats the sum in the receipt's PostScript, so the two must change together. Page 3 gives x =
  // 30 + 80 = 110, a mark from 110 to 130.
  const double x = 30 + 40.0 * (page - 1);
  return {x, 200, x + 20, 220};
}

bool WriteTestPdf(const std::string& path, int pages) {
  return WritePdf(path, ReceiptPostScript(pages));
}

bool WriteFramedPdf(const std::string& path, double width, double height) {
  char text[512];
  // A stroke is centred on its path. Setting the rectangle in by half the line width puts the
  // line's outer edge on the page's edge and its inner edge kFrameLinePt inside.
  std::snprintf(text, sizeof text,
                "%%!PS-Adobe-3.0\n"
                "<< /PageSize [%g %g] >> setpagedevice\n"
                "0 setgray %g setlinewidth %g %g %g %g rectstroke\n"
                "showpage\n",
                width, height, kFrameLinePt, kFrameLinePt / 2, kFrameLinePt / 2,
                width - kFrameLinePt, height - kFrameLinePt);
  return WritePdf(path, text);
}

bool WriteDocumentPdf(const std::string& path, double width_mm, double height_mm, double top_mm) {
  const double mm = 72 / 25.4;
  char text[1024];
  // Heights are turned round to count from the bottom. With height_mm 297 and top_mm 10 the bar
  // spans 283 to 287 mm, and text baselines run from 275 mm down in steps of 18 points, ending no
  // lower than 99 mm.
  std::snprintf(text, sizeof text,
                "%%!PS-Adobe-3.0\n"
                "<< /PageSize [%g %g] >> setpagedevice\n"
                "0 setgray %g %g %g %g rectfill\n"
                "/Helvetica findfont 10 scalefont setfont\n"
                "%g -18 %g { %g exch moveto (1 x Flat white ....... 3.50) show } for\n"
                "showpage\n",
                width_mm * mm, height_mm * mm, 5 * mm, (height_mm - top_mm - 4) * mm,
                (width_mm - 10) * mm, 4 * mm, (height_mm - top_mm - 12) * mm, height_mm / 3 * mm,
                5 * mm);
  return WritePdf(path, text);
}

DotBox DotsOf(const PointBox& box, int64_t margin) {
  auto dots = [](double points) {
    return static_cast<int64_t>(std::lround(points * kDotsPerPoint));
  };
  // The box's upper edge y1 becomes the first row. Edges are rounded before the margin is applied:
  // x from 0 to 72 points is columns 0 to 203, or -3 to 206 with margin 3. A negative margin
  // shrinks the box. Rows hold only for pages kDocumentHeightPt high.
  return {dots(kDocumentHeightPt - box.y1) - margin, dots(kDocumentHeightPt - box.y0) + margin,
          dots(box.x0) - margin, dots(box.x1) + margin};
}

}  // namespace kestrel::test
