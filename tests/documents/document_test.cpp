// Documents through the renderer child: a multi-page PDF made by Ghostscript
// (text, bars and a QR code), hand-made PDF pages for orientation and
// scaling, PNG and JPEG images at several scalings; page sizes and where the
// ink is; damaged, mislabelled and locked documents; and a child that
// crashes, hangs, spins or runs out of memory.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "documents/document_files.h"
#include "documents/documents.h"
#include "support/raster_fixture.h"
#include "support/run_program.h"

namespace kestrel::documents {
namespace {

using test::Bytes;
using test::Rect;

// What one run leaves behind, kept after the Document itself is gone. The entry of numbers at an
// index is the page number of the picture at the same index in pages.
struct Printed {
  bool opened = false;
  std::vector<GrayPage> pages;
  std::vector<int32_t> numbers;
  Error error;
  std::vector<std::string> log;
  int32_t copies = 0;
};

Request BaseRequest(Format format, Media media) {
  Request r;
  r.format = format;
  r.media = media;
  // Tests of a missing or isolated renderer replace this path; the rest keep it.
  r.renderer = KESTREL_RENDER_BINARY;
  return r;
}

// Runs a document from Open to its last page. The Document is destroyed on return, so a caller can
// check right afterwards that no child is left.
Printed Print(const std::string& path, Request request) {
  Printed out;
  // The callback writes into out, which is declared before doc and therefore outlives it.
  request.job.log = [&out](std::string_view line) { out.log.emplace_back(line); };
  Document doc;
  out.opened = doc.Open(path, request);
  GrayPage page;
  // NextPage returns false at the normal end as well as on failure; only the error read after the
  // loop tells them apart.
  while (out.opened && doc.NextPage(page)) {
    // The picture is moved out, and the next call fills the same variable again.
    out.pages.push_back(std::move(page));
    out.numbers.push_back(doc.page_number());
  }
  out.error = doc.error();
  out.copies = doc.copies();
  return out;
}

void ExpectRect(const Rect& got, const Rect& want, int32_t slack) {
  EXPECT_NEAR(got.x, want.x, slack) << "x";
  EXPECT_NEAR(got.y, want.y, slack) << "y";
  // Both edges may be off by the slack in opposite directions, so the size gets twice as much.
  EXPECT_NEAR(got.w, want.w, 2 * slack) << "width";
  EXPECT_NEAR(got.h, want.h, 2 * slack) << "height";
}

// A QR code from qrencode's EPS output placed with its lower left corner at
// (x, y) points, `size` points across.
std::string QrPostScript(const test::TempDir& dir, const std::string& text, double x, double y,
                         double size) {
  const auto run =
      kestrel::test::RunProgram("/usr/bin/qrencode", {"qrencode", "-t", "EPS", "-o", "-", text},
                                kestrel::test::EnvironmentWith({}));
  // The page is then drawn without a code, and the comparison of the decoded text fails.
  if (run.exit_status != 0) return "";
  std::string eps(run.out.begin(), run.out.end());
  int box = 0;
  // qrencode's box starts at 0 0, so the one number read is the side of the code in its own units.
  std::sscanf(eps.c_str() + eps.find("%%BoundingBox:"), "%%%%BoundingBox: 0 0 %d", &box);
  (void)dir;
  // Translating before scaling keeps x and y in points of the page.
  return "gsave " + std::to_string(x) + " " + std::to_string(y) + " translate " +
         std::to_string(size / box) + " dup scale\n" + eps + "\ngrestore\n";
}

// Each call overwrites the same file. The line breaks at the end are removed, so a page with one
// code gives just its text and a page without any gives an empty string.
std::string Zbar(const test::TempDir& dir, const GrayPage& page) {
  const std::string path = dir.Write("page.pgm", test::Pgm(page));
  const auto run = kestrel::test::RunProgram("/usr/bin/zbarimg", {"zbarimg", "-q", "--raw", path},
                                             kestrel::test::EnvironmentWith({}));
  std::string text(run.out.begin(), run.out.end());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Three page sizes in one file show that each page is scaled by itself: the first is wider than
// the roll and shrinks, the other two keep their size. The same file then serves for the page
// ranges.
TEST(DocumentTest, MultiPagePdfOnAnEightyMillimetreRoll) {
  if (!test::HaveProgram("qrencode") || !test::HaveProgram("zbarimg")) {
    GTEST_SKIP() << "needs qrencode and zbarimg (install-deps.sh installs them)";
  }
  test::TempDir dir;
  // Page 1: A4 with a title, ten bars and a 60 mm QR code; page 2: a 72 x
  // 100 mm receipt with a 40 mm QR code; page 3: a 50 x 30 mm label, framed.
  const double mm = 72 / 25.4;
  std::string ps =
      "%!PS\n<< /PageSize [595.28 841.89] >> setpagedevice\n"
      "/Helvetica-Bold findfont 28 scalefont setfont 60 780 moveto (KESTREL A4) show\n";
  // The bars are 30 points apart and 12 wide, so the last one starts at 330 and ends at 342; they
  // stand from 600 to 720 points above the bottom.
  for (int i = 0; i < 10; ++i) ps += std::to_string(60 + 30 * i) + " 600 12 120 rectfill\n";
  ps += QrPostScript(dir, "KESTREL-A4", 60 * mm, 60 * mm, 60 * mm) + "showpage\n";
  ps += "<< /PageSize [" + std::to_string(72 * mm) + " " + std::to_string(100 * mm) +
        "] >> setpagedevice\n" + QrPostScript(dir, "KESTREL-RECEIPT", 16 * mm, 10 * mm, 40 * mm) +
        "/Helvetica findfont 12 scalefont setfont 20 250 moveto (Receipt 0001) show showpage\n";
  // A 4 point line drawn around a rectangle 4 points in reaches 2 points further out and 2 further
  // in.
  ps += "<< /PageSize [" + std::to_string(50 * mm) + " " + std::to_string(30 * mm) +
        "] >> setpagedevice\n4 setlinewidth 4 4 133.7 77 rectstroke showpage\n";
  const Bytes pdf = test::PdfFromPostScript(dir, ps);
  // Ghostscript's failure has already been reported by then; stopping here avoids a string of
  // errors about an empty file.
  ASSERT_FALSE(pdf.empty());
  const std::string path = dir.Write("three.pdf", pdf);

  // 640 dots are 80 mm at 8 dots per millimetre, and the length of 0 stands for a roll, where each
  // page brings its own length.
  Request request = BaseRequest(Format::Pdf, Media{640, 0});
  request.copies = 3;
  const Printed all = Print(path, request);
  ASSERT_TRUE(all.opened) << all.error.message;
  EXPECT_EQ(all.error.kind, ErrorKind::None) << all.error.message;
  ASSERT_EQ(all.pages.size(), 3u);
  EXPECT_EQ(all.numbers, (std::vector<int32_t>{1, 2, 3}));
  // The number of copies is passed through for the caller; the document still delivers three
  // pages, not nine.
  EXPECT_EQ(all.copies, 3);

  // A4 shrinks to the roll's width with its proportions: 1680 x 2376 dots
  // times 640 / 1680 is 640 x 905, rounded up to 912 rows.
  EXPECT_EQ(all.pages[0].width(), 640);
  EXPECT_EQ(all.pages[0].rows(), 912);
  // The 60 mm code is now about 23 mm across, and still has to be readable.
  EXPECT_EQ(Zbar(dir, all.pages[0]), "KESTREL-A4");
  const double k = 640.0 / 1680;  // dots of the page per dot of A4
  // The bars: 60 to 342 points across, 122 to 242 points down from the top.
  const Rect bars = test::InkIn(all.pages[0], {0, 0, 640, 912}) > 0
                        ? Rect{int32_t(60 / 72.0 * 203.2 * k), int32_t(121.89 / 72 * 203.2 * k),
                               int32_t(282 / 72.0 * 203.2 * k), int32_t(120 / 72.0 * 203.2 * k)}
                        : Rect{};
  // Ten bars of 12 points cover 120 of the 282 points, about 43 %. A quarter leaves room for the
  // halved dot grid at the edges, but not for missing bars.
  EXPECT_GT(test::InkIn(all.pages[0], bars), bars.w * bars.h / 4);

  // The receipt and the label fit the roll: their own size, centred across.
  EXPECT_EQ(all.pages[1].width(), 640);
  EXPECT_EQ(all.pages[1].rows(), 800);
  EXPECT_EQ(Zbar(dir, all.pages[1]), "KESTREL-RECEIPT");
  const Rect receipt = test::InkBox(all.pages[1]);
  // The page is 576 dots wide on a roll of 640, so it lies between column 32 and column 608.
  EXPECT_GE(receipt.x, 32);
  EXPECT_LE(receipt.x + receipt.w, 608);
  EXPECT_EQ(all.pages[2].width(), 640);
  // 30 mm at 8 dots per millimetre. Across, the 400 dot label starts at (640 - 400) / 2 = 120,
  // which with the 6 dots of the frame's inset gives the 126 expected below; 137.7 points of frame
  // are 388 dots.
  EXPECT_EQ(all.pages[2].rows(), 240);
  // The frame's outer edge is 2 points (6 dots) inside the label.
  ExpectRect(test::InkBox(all.pages[2]), {126, 6, 388, 228}, 2);

  // Pages outside the ranges are not delivered, and the others keep the numbers they have in the
  // document.
  request.ranges = {{2, 3}};
  const Printed some = Print(path, request);
  EXPECT_EQ(some.error.kind, ErrorKind::None) << some.error.message;
  EXPECT_EQ(some.numbers, (std::vector<int32_t>{2, 3}));
  // A range may end beyond the last page; 3 to 9 gives page 3 alone.
  request.ranges = {{1, 1}, {3, 9}};
  EXPECT_EQ(Print(path, request).numbers, (std::vector<int32_t>{1, 3}));
  // Ranges that match no page give an empty result, which is not an error.
  request.ranges = {{4, 9}};
  const Printed none = Print(path, request);
  EXPECT_TRUE(none.pages.empty());
  EXPECT_EQ(none.error.kind, ErrorKind::None);
  test::ExpectNoChildLeft();
}

// A 100 x 50 mm page with a 10 mm black square at its top left corner.
test::PdfPage WidePage() {
  // The page is made first and filled second, because BlackBoxMm takes the height from it.
  test::PdfPage page{100 * 72 / 25.4, 50 * 72 / 25.4, 0, ""};
  page.content = test::BlackBoxMm(page, 0, 0, 10, 10);
  return page;
}

// A square in one corner ends up in a different corner for each turn. The media have exactly the
// size of the turned page, so no scaling or centring blurs the result.
TEST(DocumentTest, OrientationTurnsPdfPagesAsIppSays) {
  test::TempDir dir;
  // Upright at 50 x 100 mm, but shown as 100 x 50 mm because of its /Rotate 90; the square moves
  // from the top left to the top right.
  test::PdfPage turned{50 * 72 / 25.4, 100 * 72 / 25.4, 90, ""};
  turned.content = test::BlackBoxMm(turned, 0, 0, 10, 10);
  const std::string wide = dir.Write("wide.pdf", test::MakePdf({WidePage()}));
  const std::string own = dir.Write("rotate90.pdf", test::MakePdf({turned}));
  struct Case {
    const char* name;
    std::string path;
    Orientation orientation;
    Media media;
    // The page is 800 x 400 dots and the square 80. Against the far edge it starts at 800 - 80 =
    // 720 along the long side and at 400 - 80 = 320 along the short one.
    Rect ink;
  };
  const Media tall{400, 800}, across{800, 400};
  const Case cases[] = {
      {"portrait", wide, Orientation::Portrait, across, {0, 0, 80, 80}},
      {"landscape: counter-clockwise, top left to bottom left",
       wide,
       Orientation::Landscape,
       tall,
       {0, 720, 80, 80}},
      {"reverse landscape: clockwise, top left to top right",
       wide,
       Orientation::ReverseLandscape,
       tall,
       {320, 0, 80, 80}},
      {"reverse portrait: top left to bottom right",
       wide,
       Orientation::ReversePortrait,
       across,
       {720, 320, 80, 80}},
      {"none: a wide page turns for tall media", wide, Orientation::None, tall, {0, 720, 80, 80}},
      {"the page's own /Rotate 90 turns clockwise",
       own,
       Orientation::Portrait,
       across,
       {720, 0, 80, 80}},
      {"its own turn and landscape add up", own, Orientation::Landscape, tall, {0, 0, 80, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = BaseRequest(Format::Pdf, c.media);
    request.orientation = c.orientation;
    const Printed out = Print(c.path, request);
    ASSERT_EQ(out.pages.size(), 1u) << out.error.message;
    EXPECT_EQ(out.pages[0].width(), c.media.width);
    EXPECT_EQ(out.pages[0].rows(), c.media.length);
    // One dot of slack allows for points that do not fall on whole dots.
    ExpectRect(test::InkBox(out.pages[0]), c.ink, 1);
  }
}

// The square's size shows the scale that was used and its place shows the centring, so each case
// checks both at once.
TEST(DocumentTest, PdfScalings) {
  test::TempDir dir;
  // A4 with a 40 mm square at its centre.
  test::PdfPage a4{595.28, 841.89, 0, ""};
  // Centred on 210 x 297 mm: (210 - 40) / 2 = 85 and (297 - 40) / 2 = 128.5.
  a4.content = test::BlackBoxMm(a4, 85, 128.5, 40, 40);
  const std::string path = dir.Write("a4.pdf", test::MakePdf({a4}));
  struct Case {
    const char* name;
    Media media;
    Scaling scaling;
    int32_t page_w, page_h;
    // The square is 320 dots at its own size. Fill: 320 x 400 / 1680 = 76, at (400 - 76) / 2 = 162
    // and (240 - 76) / 2 = 82. Fit: 320 x 240 / 2376 = 32, at 184 and 104. None: (640 - 320) / 2 =
    // 160 and (2376 - 320) / 2 = 1028. Auto: 800 less two margins of 16 is 768, which makes the
    // square 146, at 327 and 527.
    Rect ink;
  };
  // fill on 50 x 30 mm: scale 400 / 1680, the page 400 x 566 centred, the
  // square 76 dots across at the label's centre; fit: scale 240 / 2376, the
  // square 32 dots; none on the roll: its own size, centred across and cut
  // at both sides; auto within 16-dot margins: fit, scale 768 / 1680.
  const Case cases[] = {
      {"fill on a 50 x 30 mm label", {400, 240}, Scaling::Fill, 400, 240, {162, 82, 76, 76}},
      {"fit on a 50 x 30 mm label", {400, 240}, Scaling::Fit, 400, 240, {184, 104, 32, 32}},
      {"none on an 80 mm roll", {640, 0}, Scaling::None, 640, 2376, {160, 1028, 320, 320}},
      {"auto on a 100 x 150 mm label with margins",
       {800, 1200, 16, 16, 16, 16},
       Scaling::Auto,
       800,
       1200,
       {327, 527, 146, 146}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = BaseRequest(Format::Pdf, c.media);
    request.scaling = c.scaling;
    const Printed out = Print(path, request);
    ASSERT_EQ(out.pages.size(), 1u) << out.error.message;
    EXPECT_EQ(out.pages[0].width(), c.page_w);
    EXPECT_EQ(out.pages[0].rows(), c.page_h);
    ExpectRect(test::InkBox(out.pages[0]), c.ink, 2);
  }
}

// The same picture is stored with different resolutions, so its natural size on paper differs
// while the pixels stay the same. The square in the corner shows both the scale and any part that
// was cut off.
TEST(DocumentTest, PngAndJpegAtSeveralScalings) {
  test::TempDir dir;
  // 400 x 240 pixels with a 40-pixel black square at the top left.
  const std::vector<uint8_t> grey = test::GreyWithBlack(400, 240, {0, 0, 40, 40});
  // 8000 pixels per metre are 8 per millimetre, the printer's own density, so one pixel is one
  // dot.
  const std::string at_dots =
      dir.Write("label.png", test::WritePng(grey, 400, 240, {PNG_COLOR_TYPE_GRAY, 8, false, 8000}));
  // Half the density makes each pixel two dots wide and high, 800 x 480 dots for the whole
  // picture.
  const std::string at_half =
      dir.Write("half.png", test::WritePng(grey, 400, 240, {PNG_COLOR_TYPE_RGB, 8, false, 4000}));
  // 203 dpi differs from 203.2 by a tenth of a percent, less than half a dot over 400 pixels.
  const std::string jpeg_203 = dir.Write("photo.jpg", test::WriteJpeg(grey, 400, 240, true, 203));
  const std::string jpeg_plain = dir.Write("plain.jpg", test::WriteJpeg(grey, 400, 240, false, 0));
  struct Case {
    const char* name;
    std::string path;
    Format format;
    Media media;
    Scaling scaling;
    Orientation orientation;
    int32_t page_w, page_h;
    // For the half-density picture: none leaves (1200 - 480) / 2 = 360 rows above it; fit makes it
    // 400 x 240 with 80 rows above. Fill enlarges 240 rows to 400, so the width becomes 667 and
    // 133 columns go on each side, more than the 67 the square reaches; no ink is left. Auto-fit
    // takes 640 / 400 = 1.6 dots a pixel, so the square is 64 and the page 384 rows.
    Rect ink;
  };
  const Case cases[] = {
      {"a label PNG at the printer's resolution: its own size",
       at_dots,
       Format::Png,
       {400, 240},
       Scaling::Auto,
       Orientation::Portrait,
       400,
       240,
       {0, 0, 40, 40}},
      {"a PNG at half the resolution, none: twice the size, centred",
       at_half,
       Format::Png,
       {800, 1200},
       Scaling::None,
       Orientation::Portrait,
       800,
       1200,
       {0, 360, 80, 80}},
      {"fit halves it back onto a 50 x 50 mm label",
       at_half,
       Format::Png,
       {400, 400},
       Scaling::Fit,
       Orientation::Portrait,
       400,
       400,
       {0, 80, 40, 40}},
      {"fill cuts the sides and the square with them",
       at_half,
       Format::Png,
       {400, 400},
       Scaling::Fill,
       Orientation::Portrait,
       400,
       400,
       {0, 0, 0, 0}},
      {"auto-fit on a roll: larger, so fitted to the width",
       at_half,
       Format::Png,
       {640, 0},
       Scaling::AutoFit,
       Orientation::Portrait,
       640,
       384,
       {0, 0, 64, 64}},
      {"a JPEG at 203 dpi turned landscape on a 30 x 50 mm label",
       jpeg_203,
       Format::Jpeg,
       {240, 400},
       Scaling::Auto,
       Orientation::Landscape,
       240,
       400,
       {0, 360, 40, 40}},
      {"a JPEG without resolution: a pixel a dot, centred on the roll",
       jpeg_plain,
       Format::Jpeg,
       {640, 0},
       Scaling::Auto,
       Orientation::Portrait,
       640,
       240,
       {120, 0, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = BaseRequest(c.format, c.media);
    request.scaling = c.scaling;
    request.orientation = c.orientation;
    const Printed out = Print(c.path, request);
    ASSERT_EQ(out.pages.size(), 1u) << out.error.message;
    EXPECT_EQ(out.numbers, (std::vector<int32_t>{1}));
    EXPECT_EQ(out.pages[0].width(), c.page_w);
    EXPECT_EQ(out.pages[0].rows(), c.page_h);
    // InkBox returns zeros for a page without ink, which is what the fill case expects.
    ExpectRect(test::InkBox(out.pages[0]), c.ink, 1);
  }
  Request request = BaseRequest(Format::Png, Media{400, 240});
  // An image counts as a document of one page, so a range from 2 on selects nothing.
  request.ranges = {{2, 5}};
  EXPECT_TRUE(Print(at_dots, request).pages.empty());
}

// Checks the exact message, since that is the text that tells the reasons apart: most cases share
// the same kind of error.
TEST(DocumentTest, UnreadableDocumentsEndWithTheirReason) {
  test::TempDir dir;
  const Bytes good = test::MakePdf({WidePage(), WidePage()});
  Bytes garbage = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
  // A fixed formula rather than random numbers, so that each run reads the same bytes.
  for (int i = 0; i < 4000; ++i) garbage.push_back(uint8_t((i * 7919) >> 3));
  const Bytes png =
      test::WritePng(test::GreyWithBlack(40, 40, {0, 0, 4, 4}), 40, 40, {PNG_COLOR_TYPE_GRAY, 8});
  const Bytes jpeg = test::WriteJpeg(test::GreyWithBlack(40, 40, {0, 0, 8, 8}), 40, 40, false, 0);
  const std::string text = "Dear printer,\nplease print this.\n";
  // The user password is what is needed to open the file; no request here supplies one.
  const Bytes locked = test::PdfFromPostScript(
      dir, "%!PS\n/Helvetica findfont 20 scalefont setfont 20 20 moveto (secret) show showpage\n",
      {"-sOwnerPassword=owner", "-sUserPassword=user", "-dEncryptionR=3", "-dKeyLength=128"});
  ASSERT_FALSE(locked.empty());
  struct Case {
    const char* name;
    Bytes bytes;
    Format format;
    ErrorKind kind;
    const char* message;
  };
  // The first 40 bytes hold the header and part of the first object, without any page or
  // cross-reference table. The halved images still begin with their signature, so they are
  // recognised and fail later, as incomplete.
  const Case cases[] = {
      {"a PDF cut after its header", Bytes(good.begin(), good.begin() + 40), Format::Pdf,
       ErrorKind::Format, "The PDF file is damaged and cannot be read."},
      {"a PDF header over garbage", garbage, Format::Pdf, ErrorKind::Format,
       "The PDF file is damaged and cannot be read."},
      {"a PNG sent as PDF", png, Format::Pdf, ErrorKind::Format,
       "The document sent as PDF is a PNG file, not a PDF file."},
      {"text sent as PDF", Bytes(text.begin(), text.end()), Format::Pdf, ErrorKind::Format,
       "The document sent as PDF is not a PDF file."},
      {"an empty file sent as PDF", Bytes{}, Format::Pdf, ErrorKind::Format,
       "The document sent as PDF is not a PDF file."},
      {"a PDF with a password", locked, Format::Pdf, ErrorKind::Password,
       "The PDF file is protected by a password."},
      {"a PNG cut in half", Bytes(png.begin(), png.begin() + ptrdiff_t(png.size() / 2)),
       Format::Png, ErrorKind::Format, "The PNG image is incomplete: the file ends too early."},
      {"a JPEG cut in half", Bytes(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() / 2)),
       Format::Jpeg, ErrorKind::Format, "The JPEG image is incomplete: the file ends too early."},
      {"a PDF sent as JPEG", good, Format::Jpeg, ErrorKind::Format,
       "The document sent as a JPEG image is a PDF file, not a JPEG image."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name has no extension, so nothing but the request's format and the bytes can tell what
    // the file is.
    const std::string path = dir.Write("doc", c.bytes);
    const Printed out = Print(path, BaseRequest(c.format, Media{640, 0}));
    // Opening succeeds even for these files; the reason only appears when the first page is asked
    // for.
    EXPECT_TRUE(out.opened);
    EXPECT_TRUE(out.pages.empty());
    EXPECT_EQ(out.error.kind, c.kind);
    EXPECT_EQ(out.error.message, c.message);
  }

  // A PDF whose cross-reference table is not where it says is rebuilt by the
  // library and prints.
  std::string moved(good.begin(), good.end());
  // Skips the 10 characters of the keyword's line and replaces the offset after it. Byte 17 lies
  // inside object 1, just after the 9 bytes of the header and the 8 of "1 0 obj" with its line
  // break.
  moved.replace(moved.rfind("startxref\n") + 10, std::string::npos, "17\n%%EOF\n");
  const std::string cut = dir.Write("moved.pdf", Bytes(moved.begin(), moved.end()));
  const Printed rebuilt = Print(cut, BaseRequest(Format::Pdf, Media{640, 0}));
  EXPECT_EQ(rebuilt.error.kind, ErrorKind::None) << rebuilt.error.message;
  EXPECT_EQ(rebuilt.pages.size(), 2u);
  // A page with an operator the library does not know prints what it can;
  // the library's message reaches the log.
  test::PdfPage odd = WidePage();
  // The unknown operator follows the square, so the page still has something to print.
  odd.content += "1 2 frobnicate\n";
  const Printed logged =
      Print(dir.Write("odd.pdf", test::MakePdf({odd})), BaseRequest(Format::Pdf, Media{800, 400}));
  EXPECT_EQ(logged.pages.size(), 1u) << logged.error.message;
  // Has to stop the test, because the next lines read the first entry.
  ASSERT_FALSE(logged.log.empty());
  EXPECT_NE(logged.log[0].find("PDF: "), std::string::npos) << logged.log[0];
  EXPECT_NE(logged.log[0].find("frobnicate"), std::string::npos) << logged.log[0];

  Request small = BaseRequest(Format::Png, Media{640, 0});
  // One pixel fewer than the image has, the tightest limit that refuses it.
  small.limits.image_pixels = 40 * 40 - 1;
  const Printed large = Print(dir.Write("big.png", png), small);
  EXPECT_EQ(large.error.kind, ErrorKind::Unprintable);
  EXPECT_EQ(large.error.message, "The PNG image is too large to print (40 x 40 pixels).");
  test::ExpectNoChildLeft();
}

// A PDF, which kestrel-render hands to kestrel-render-pdf, and a PNG, which
// it reads itself: each program sets the limits it is given.
struct Sample {
  const char* name;
  Format format;
  std::string path;
};
// The files are written into the caller's folder, which therefore has to outlive the samples.
std::vector<Sample> PdfAndPng(const test::TempDir& dir) {
  return {{"PDF", Format::Pdf, dir.Write("wide.pdf", test::MakePdf({WidePage()}))},
          {"PNG", Format::Png,
           dir.Write("label.png", test::WritePng(std::vector<uint8_t>(64 * 32, 0), 64, 32,
                                                 {PNG_COLOR_TYPE_GRAY, 8}))}};
}

// Each fault is made in the child, and the test's own process must come out of it with an error
// message and no child left, for both programs that may be reading the document.
TEST(DocumentTest, ACrashHangOrRunawayEndsTheDocumentOnly) {
  test::TempDir dir;
  const std::string path = dir.Write("wide.pdf", test::MakePdf({WidePage()}));
  struct Case {
    const char* name;
    Fault fault;
    // In the hang and loop cases one limit is a second and the other far away, so the message
    // shows which of the two took effect. A hanging child uses no processor time, hence the page
    // limit for it; a spinning one meets its processor limit first.
    int32_t cpu_seconds, page_seconds;
    const char* message;
  };
  // Signal 6 is SIGABRT, which abort raises.
  const Case cases[] = {
      {"a crash", Fault::Abort, 60, 30,
       "The document renderer stopped unexpectedly (signal 6) while reading the document."},
      {"a hang", Fault::Hang, 60, 1,
       "The document took longer than 1 seconds to render a page, and was stopped."},
      {"a loop", Fault::Spin, 1, 30,
       "The document needed more than 1 seconds of processor time to render, and was stopped."},
  };
  for (const Sample& document : PdfAndPng(dir)) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(document.name) + ": " + c.name);
      Request request = BaseRequest(document.format, Media{800, 400});
      request.fault = c.fault;
      request.limits.cpu_seconds = c.cpu_seconds;
      request.limits.page_seconds = c.page_seconds;
      const auto start = std::chrono::steady_clock::now();
      const Printed out = Print(document.path, request);
      // Far below the 30 and 60 seconds of the generous limits, so only the short one can have
      // ended the run in time.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      EXPECT_TRUE(out.pages.empty());
      EXPECT_EQ(out.error.kind, ErrorKind::Unprintable);
      EXPECT_EQ(out.error.message, c.message);
      test::ExpectNoChildLeft();
    }
  }
  // The next document prints.
  EXPECT_EQ(Print(path, BaseRequest(Format::Pdf, Media{800, 400})).pages.size(), 1u);

  // A renderer that cannot be started is noticed by Open itself, unlike the faults above, which
  // come up after it.
  Request missing = BaseRequest(Format::Pdf, Media{800, 400});
  missing.renderer = dir.path() + "/no-such-renderer";
  const Printed not_started = Print(path, missing);
  EXPECT_FALSE(not_started.opened);
  EXPECT_EQ(not_started.error.message, "The document renderer could not be started.");
  test::ExpectNoChildLeft();
}

TEST(DocumentTest, AChildBeyondItsMemoryEndsTheDocument) {
  // Without a limit nothing would stop the child from using up the memory of the machine.
  if (!ChildMemoryLimited()) GTEST_SKIP() << "this build cannot limit the child's memory";
  test::TempDir dir;
  for (const Sample& document : PdfAndPng(dir)) {
    SCOPED_TRACE(document.name);
    Request request = BaseRequest(document.format, Media{800, 400});
    request.fault = Fault::Exhaust;
    // 512 MiB. The 64-bit type is spelled out because the field counts bytes and larger limits
    // would not fit 32 bits.
    request.limits.memory_bytes = int64_t{512} << 20;
    const Printed out = Print(document.path, request);
    EXPECT_EQ(out.error.kind, ErrorKind::Unprintable);
    EXPECT_EQ(out.error.message,
              "The document needs more memory than the printer application allows.");
    test::ExpectNoChildLeft();
  }
}

// Runs a copy of the renderer from a folder of its own: images must print there, while a PDF must
// fail with a message.
TEST(DocumentTest, ImagesAreReadWithoutThePdfRenderer) {
  test::TempDir dir;
  // The renderer alone, without kestrel-render-pdf beside it.
  const std::string alone = dir.path() + "/kestrel-render";
  // The folder is new, so no kestrel-render-pdf lies next to the copy.
  std::filesystem::copy_file(KESTREL_RENDER_BINARY, alone);
  std::vector<Sample> documents = PdfAndPng(dir);
  documents.push_back({"JPEG", Format::Jpeg,
                       dir.Write("label.jpg", test::WriteJpeg(std::vector<uint8_t>(64 * 32, 0), 64,
                                                              32, false, 0))});
  for (const Sample& document : documents) {
    SCOPED_TRACE(document.name);
    Request request = BaseRequest(document.format, Media{800, 400});
    request.renderer = alone;
    const Printed out = Print(document.path, request);
    // The PDF sample shows that the second program really is out of reach; otherwise the success
    // of the images would prove nothing.
    if (document.format == Format::Pdf) {
      EXPECT_TRUE(out.pages.empty());
      EXPECT_EQ(out.error.message, "The document renderer could not be started.");
    } else {
      EXPECT_EQ(out.pages.size(), 1u) << out.error.message;
    }
    test::ExpectNoChildLeft();
  }
  // Nor does the renderer load the PDF library.
  const auto libraries = kestrel::test::RunProgram(
      alone, {alone}, kestrel::test::EnvironmentWith({"LD_TRACE_LOADED_OBJECTS=1"}));
  // With LD_TRACE_LOADED_OBJECTS set, the dynamic loader prints the libraries the program needs
  // and exits without running it.
  const std::string listed(libraries.out.begin(), libraries.out.end());
  // Finding libpng shows that the list was really printed, which gives the absence of poppler
  // below its meaning.
  EXPECT_NE(listed.find("libpng"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("poppler"), std::string::npos) << listed;
}

// The child hangs, so without the callback the wait would go on until a limit is reached.
TEST(DocumentTest, CancellingStopsTheWaitSoon) {
  test::TempDir dir;
  const std::string path = dir.Write("wide.pdf", test::MakePdf({WidePage()}));
  Request request = BaseRequest(Format::Pdf, Media{800, 400});
  request.fault = Fault::Hang;
  const auto start = std::chrono::steady_clock::now();
  // Takes the start time by value and begins to answer true after 300 ms, when the wait is already
  // under way. The 3 seconds allowed below leave time to stop the child.
  request.job.cancelled = [start] {
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
  };
  const Printed out = Print(path, request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(out.error.kind, ErrorKind::Cancelled);
  test::ExpectNoChildLeft();
}

// These requests fail in Open, before any page is asked for.
TEST(DocumentTest, RefusesRequestsItCannotServe) {
  test::TempDir dir;
  const std::string path = dir.Write("wide.pdf", test::MakePdf({WidePage()}));
  // A length of 0 means a roll, but a width of 0 leaves nothing to print on.
  Request no_media = BaseRequest(Format::Pdf, Media{0, 0});
  EXPECT_FALSE(Print(path, no_media).opened);
  Request backwards = BaseRequest(Format::Pdf, Media{640, 0});
  // A range has to run upwards; this one ends before it starts.
  backwards.ranges = {{3, 2}};
  EXPECT_FALSE(Print(path, backwards).opened);
  // Reported with its own message, so that a missing file is not taken for a damaged one.
  const Printed absent = Print(dir.path() + "/absent.pdf", BaseRequest(Format::Pdf, Media{640, 0}));
  EXPECT_FALSE(absent.opened);
  EXPECT_EQ(absent.error.kind, ErrorKind::Unprintable);
  EXPECT_EQ(absent.error.message, "The document file could not be opened.");
}

}  // namespace
}  // namespace kestrel::documents
