/*
 * Makes documents for the tests and measures what became of them. Grey pixel arrays turn into PNG
 * or JPEG bytes, drawing operators into PDF bytes, and modules or text into PostScript, which
 * Ghostscript can make into a PDF. TempDir gives the bytes a path, since gs and zbarimg run as
 * separate programs that read files. On the way back, a printer stream is decoded to a page
 * picture, whose ink is boxed, counted or handed to zbarimg. A pixel is ink when it is darker than
 * 128.
 */
#include "documents/document_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "documents/compose.h"
#include "images/jpeg_writer.h"
#include "preview/stream_decoder.h"
#include "support/raster_fixture.h"
#include "support/run_program.h"

namespace kestrel::documents::test {

// The rectangle has to lie inside the picture, because the loops write to it without clipping.
std::vector<uint8_t> GreyWithBlack(int32_t w, int32_t h, Rect black, uint8_t grey) {
  std::vector<uint8_t> pixels(size_t(w) * size_t(h), grey);
  for (int32_t y = black.y; y < black.y + black.h; ++y) {
    for (int32_t x = black.x; x < black.x + black.w; ++x)
      pixels[size_t(y) * size_t(w) + size_t(x)] = 0;
  }
  // Row by row from the top with no padding, the layout that WritePng, WriteJpeg and InkBox index
  // as y * w + x.
  return pixels;
}

namespace {

// libpng hands over the file in pieces; each is appended to the Bytes that WritePng registered as
// the io pointer.
void PngWrite(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Memory needs no flushing, but libpng has to be given a function: with a null pointer it would
// fall back to its own, which treats the io pointer as a FILE.
void PngFlush(png_structp) {}

// One sample of `bits` bits for a grey value, scaled down from 8 bits.
uint32_t Sample(uint8_t grey, int bits) {
  // 257 is 0x101, so the byte is repeated in both halves: 0x80 becomes 0x8080 and 255 becomes
  // 65535, full white.
  if (bits == 16) return grey * 257u;
  // Keeps the top bits: 200 at 2 bits is 200 >> 6 = 3, and at 1 bit everything from 128 up is
  // white.
  return uint32_t(grey) >> (8 - bits);
}

// The index counts samples, not pixels or bytes. Depths below 8 are merged into the byte with OR,
// so the row must start out zeroed and each sample be written once.
void PutSample(std::vector<uint8_t>& row, size_t index, uint32_t value, int bits) {
  if (bits == 16) {
    // PNG stores 16-bit samples with the high byte first.
    row[2 * index] = uint8_t(value >> 8);
    row[2 * index + 1] = uint8_t(value);
  } else if (bits == 8) {
    row[index] = uint8_t(value);
  } else {
    const size_t bit = index * size_t(bits);
    // The leftmost sample sits in the highest bits. Sample 5 at 2 bits starts at bit 10, which is
    // byte 1, and is shifted left by 6 - 2 = 4.
    row[bit / 8] |= uint8_t(value << (size_t(8 - bits) - bit % 8));
  }
}

}  // namespace

// Header, palette and resolution have to be set before png_write_info, which writes them out; the
// rows follow. The result is collected in memory through PngWrite.
Bytes WritePng(const std::vector<uint8_t>& grey, int32_t w, int32_t h, const PngForm& form,
               const std::vector<bool>& transparent) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, uint32_t(w), uint32_t(h), form.bit_depth, form.color_type,
               form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Maps each grey to its place in the palette; it stays empty for the other colour types.
  std::map<uint8_t, uint8_t> index;
  if (form.color_type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette;
    for (uint8_t g : grey) {
      // The emplace succeeds only the first time a grey is seen, and the palette's size at that
      // moment is its index: greys 255, 0, 255 give 255 the index 0 and 0 the index 1. The indices
      // are stored in bit_depth bits, so a 2-bit palette has room for four greys.
      if (index.emplace(g, uint8_t(palette.size())).second) palette.push_back({g, g, g});
    }
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
  }
  if (form.pixels_per_metre > 0) {
    // The same density goes on both axes. 8000 pixels per metre is 8 per millimetre, or 203.2 dpi.
    png_set_pHYs(png, info, form.pixels_per_metre, form.pixels_per_metre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);

  // One channel for grey and palette, two for grey with alpha, three for RGB, four for RGBA.
  const int channels = png_get_channels(png, info);
  const int bits = form.bit_depth;
  const bool alpha = form.color_type & PNG_COLOR_MASK_ALPHA;
  // Sized once, so that the row buffers stay where the pointers collected below expect them.
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(h));
  std::vector<png_bytep> pointers;
  for (int32_t y = 0; y < h; ++y) {
    auto& row = rows[size_t(y)];
    // The zeros are what PutSample needs for packed samples. libpng rounds the length up to whole
    // bytes: ten pixels of 1 bit take two.
    row.assign(png_get_rowbytes(png, info), 0);
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      // The size check lets the caller pass an empty or shorter vector; the pixels beyond it are
      // opaque.
      const bool clear = i < transparent.size() && transparent[i];
      const uint8_t g = clear ? 0 : grey[i];
      const size_t base = size_t(x) * size_t(channels);
      if (form.color_type == PNG_COLOR_TYPE_PALETTE) {
        PutSample(row, size_t(x), index.at(g), bits);
        continue;
      }
      // Alpha is the last channel of a pixel, so the colour samples come first and alpha follows
      // at base + colours.
      const int colours = channels - (alpha ? 1 : 0);
      for (int c = 0; c < colours; ++c) PutSample(row, base + size_t(c), Sample(g, bits), bits);
      if (alpha) PutSample(row, base + size_t(colours), clear ? 0 : Sample(255, bits), bits);
    }
    pointers.push_back(row.data());
  }
  // Takes the whole picture at once because an interlaced file is written in several passes over
  // the same rows.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes WriteJpeg(const std::vector<uint8_t>& grey, int32_t w, int32_t h, bool colour, int dpi,
                bool progressive) {
  std::vector<uint8_t> samples;
  if (colour) {
    samples.reserve(grey.size() * 3);
    // The same value in red, green and blue, so that the colour file shows the same grey picture.
    for (uint8_t g : grey) samples.insert(samples.end(), {g, g, g});
  }
  return images::WriteJpeg(colour ? samples.data() : grey.data(), uint32_t(w), uint32_t(h), colour,
                           {.quality = 95, .dpi = dpi, .progressive = progressive});
}

// The object numbers are fixed in advance: 1 is the catalog, 2 the page tree, and page i, counted
// from 0, takes 3 + 2i with its content in 4 + 2i. Two pages are thus objects 3 and 5, their
// contents 4 and 6. The calls to object have to keep this order, since each takes the next number.
Bytes MakePdf(const std::vector<PdfPage>& pages, const std::string& resources) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  const auto object = [&](const std::string& body) {
    // Taken before the text is appended, so that it points at the object's number, as the
    // cross-reference table requires.
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const PdfPage& p = pages[i];
    char box[128];
    std::snprintf(box, sizeof box, "[0 0 %.4f %.4f]", p.width, p.height);
    object("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Rotate " +
           std::to_string(p.rotate) + " /Contents " + std::to_string(4 + 2 * i) + " 0 R" +
           (resources.empty() ? "" : " /Resources " + resources) + " >>");
    // The length counts the content alone, without the line break before endstream.
    object("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content +
           "\nendstream");
  }
  const size_t xref = pdf.size();
  // Entry 0 heads the list of free objects, which is why the table has one entry more than there
  // are objects.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    // An entry has to be exactly 20 bytes, because readers find it by multiplication; the space
    // before the line break is part of that.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return Bytes(pdf.begin(), pdf.end());
}

// PDF measures from the bottom, so the box's lower edge is the page height less y + h. On a page
// 50 mm high, a 10 mm box at y = 0 starts 40 mm up, at 113.39 points. The page's own /Rotate is
// not considered.
std::string BlackBoxMm(const PdfPage& page, double x, double y, double w, double h) {
  const double k = 72.0 / 25.4;
  char text[160];
  std::snprintf(text, sizeof text, "0 g %.4f %.4f %.4f %.4f re f\n", x * k,
                page.height - (y + h) * k, w * k, h * k);
  return text;
}

TempDir::TempDir() {
  std::string pattern = kestrel::test::TempPath("documents-XXXXXX");
  // mkdtemp replaces the X characters in place, so the pattern holds the folder's real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for a file it cannot remove, which matters in a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file of the same name is replaced. The stream closes on return, so a program started
// afterwards reads the complete file.
std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::string path = path_ + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The file names in the folder are fixed, so another call with the same folder overwrites them;
// the bytes returned earlier are unaffected.
Bytes PdfFromPostScript(const TempDir& dir, const std::string& postscript,
                        const std::vector<std::string>& extra) {
  const std::string in = dir.Write("in.ps", Bytes(postscript.begin(), postscript.end()));
  const std::string out = dir.path() + "/out.pdf";
  // Without /None for AutoRotatePages, pdfwrite may turn a page to suit its text, and the ink
  // would not be where the program drew it.
  std::vector<std::string> argv = {"gs",
                                   "-q",
                                   "-dSAFER",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-sDEVICE=pdfwrite",
                                   "-dAutoRotatePages=/None",
                                   "-sOutputFile=" + out};
  // Ghostscript works through its arguments in order, so options have to come before the input
  // file.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(in);
  const auto run =
      kestrel::test::RunProgram("/usr/bin/gs", argv, kestrel::test::EnvironmentWith({}));
  if (run.exit_status != 0) {
    ADD_FAILURE() << "gs failed: " << run.err;
    return {};
  }
  return kestrel::test::ReadFile(out);
}

Rect InkBox(const uint8_t* pixels, int32_t width, int32_t height) {
  // The box starts inside out, so that the first dark pixel sets all four sides; x1 is still
  // negative if there was none.
  int32_t x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) {
      if (row[x] < 128) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) return Rect{};
  // The last column and row are part of the box: ink in columns 126 to 513 is 388 wide.
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The rectangle may reach beyond the page; only the part on it is counted.
int64_t InkIn(const GrayPage& p, Rect r) {
  int64_t n = 0;
  for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, p.rows()); ++y) {
    for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.w, p.width()); ++x) {
      n += p.row(y)[x] < 128;
    }
  }
  return n;
}

Bytes Pgm(const GrayPage& p) {
  const std::string header =
      "P5\n" + std::to_string(p.width()) + " " + std::to_string(p.rows()) + "\n255\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), p.data(), p.data() + p.pixels());
  return out;
}

// Two passes over the commands: the first adds up the rows to size the picture, the second copies
// the dots. Other commands are skipped, so feeds between bands leave no gap.
GrayPage DotsOfStream(const Bytes& stream, int32_t& bands) {
  const preview::DecodedStream decoded = preview::DecodeStream(stream);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  uint32_t width = 0, rows = 0;
  bands = 0;
  for (const preview::Command& c : decoded.commands) {
    if (c.kind != preview::CommandKind::kBand) continue;
    if (width == 0) width = c.width_bytes;
    // The picture has a single width, taken from the first band.
    EXPECT_EQ(c.width_bytes, width);
    rows += c.rows;
    ++bands;
  }
  GrayPage dots;
  if (width == 0 || !NewWhitePicture(int32_t(width * 8), int32_t(rows), dots)) return dots;
  uint32_t y = 0;
  for (const preview::Command& c : decoded.commands) {
    if (c.kind != preview::CommandKind::kBand) continue;
    for (uint32_t r = 0; r < c.rows; ++r, ++y) {
      const auto row = preview::BandRow(stream, c, r);
      for (uint32_t x = 0; x < width * 8; ++x) {
        // The highest bit is the leftmost dot: x = 10 is read from byte 1 with the mask 0x20.
        if (row[x / 8] & (0x80 >> (x % 8))) dots.row(int32_t(y))[x] = 0;
      }
    }
  }
  return dots;
}

std::string Barcodes(const TempDir& dir, const GrayPage& picture) {
  const std::string path = dir.Write("barcodes.pgm", Pgm(picture));
  // With --raw the text comes without the name of the symbology before it.
  const auto run = kestrel::test::RunProgram("/usr/bin/zbarimg", {"zbarimg", "-q", "--raw", path},
                                             kestrel::test::EnvironmentWith({}));
  return std::string(run.out.begin(), run.out.end());
}

std::string QrCode(const std::string& text, double x, double y, double size) {
  const auto qr =
      kestrel::test::RunProgram("/usr/bin/qrencode", {"qrencode", "-t", "EPS", "-o", "-", text},
                                kestrel::test::EnvironmentWith({}));
  if (qr.exit_status != 0) return "";
  const double mm = 72 / 25.4;
  const std::string eps(qr.out.begin(), qr.out.end());
  int box = 0;
  const size_t at = eps.find("%%BoundingBox:");
  // The position is tested before it is used as an offset. In the sscanf format four percent signs
  // stand for two, and the number read is the side of the square box.
  if (at == std::string::npos ||
      std::sscanf(eps.c_str() + at, "%%%%BoundingBox: 0 0 %d", &box) != 1 || box <= 0) {
    return "";
  }
  // The move comes before the scaling, so x and y are not scaled with the code. A box of 100 drawn
  // 40 mm wide is scaled by 113.39 / 100.
  return "gsave " + std::to_string(x * mm) + " " + std::to_string(y * mm) + " translate " +
         std::to_string(size * mm / box) + " dup scale\n" + eps + "\ngrestore\n";
}

std::string QrPage(const std::string& text, double width, double height, double x, double y,
                   double size) {
  const std::string code = QrCode(text, x, y, size);
  if (code.empty()) return "";
  const double mm = 72 / 25.4;
  return "<< /PageSize [" + std::to_string(width * mm) + " " + std::to_string(height * mm) +
         "] >> setpagedevice\n" + code + "showpage\n";
}

namespace {

// The bar and space widths of the Code 128 symbols 0 to 106, from the
// standard's table; 106 is the stop symbol with its final bar.
const char* const kCode128Widths[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
// The start symbol that selects code set B, in which a character's value is its ASCII code less
// 32.
constexpr int kCode128StartB = 104;
constexpr int kCode128Stop = 106;

}  // namespace

// "A" has the value 33, so the check symbol is (104 + 33) % 103 = 34 and the symbols are 104, 33,
// 34, 106. Each takes 11 modules and the stop symbol 13, 46 in all.
std::string Code128(const std::string& text) {
  std::vector<int> symbols{kCode128StartB};
  int check = kCode128StartB;
  for (size_t i = 0; i < text.size(); ++i) {
    const int value = int(static_cast<unsigned char>(text[i])) - 32;
    if (value < 0 || value > 95) return "";
    symbols.push_back(value);
    // The weight is the character's position counted from 1; the start symbol is already in the
    // sum.
    check += value * int(i + 1);
  }
  symbols.push_back(check % 103);
  symbols.push_back(kCode128Stop);
  std::string modules;
  for (int symbol : symbols) {
    bool bar = true;
    // Six widths end on a space, so the next symbol can begin with a bar again; the stop symbol
    // has seven and ends on a bar.
    for (const char* w = kCode128Widths[symbol]; *w != '\0'; ++w, bar = !bar)
      modules.append(size_t(*w - '0'), bar ? '1' : '0');
  }
  return modules;
}

// Neighbouring bar modules are filled as one rectangle, which leaves no seam between them when
// rendered. With "1101" the first bar is two modules wide and the second starts at module 3.
std::string BarsPostScript(const std::string& modules, double x, double y, double module,
                           double height) {
  const double mm = 72 / 25.4;
  std::string ps = "0 setgray\n";
  char line[96];
  for (size_t i = 0; i < modules.size();) {
    size_t end = i;
    while (end < modules.size() && modules[end] == modules[i]) ++end;
    if (modules[i] == '1') {
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f rectfill\n",
                    (x + double(i) * module) * mm, y * mm, double(end - i) * module * mm,
                    height * mm);
      ps += line;
    }
    i = end;
  }
  return ps;
}

std::vector<uint8_t> FramedPicture(int32_t w, int32_t h, int32_t line) {
  std::vector<uint8_t> pixels(size_t(w) * size_t(h), 255);
  for (int32_t y = 0; y < h; ++y) {
    // Where the two diagonals cross this row, as a span `line` pixels across.
    const int32_t d = int32_t(int64_t{y} * w / h);
    for (int32_t x = 0; x < w; ++x) {
      const bool edge = x < line || y < line || x >= w - line || y >= h - line;
      const bool diagonal = std::abs(x - d) < line / 2 || std::abs(x - (w - 1 - d)) < line / 2;
      if (edge || diagonal) pixels[size_t(y) * size_t(w) + size_t(x)] = 0;
    }
  }
  return pixels;
}

PdfPage FramedPdfPage(double w, double h, double line) {
  char content[256];
  // A stroke is centred on its path, so the frame is drawn half a line inside the page and its
  // outer edge meets the page's edge: with a line of 8 on a width of 226 the path runs from 4 to
  // 222.
  std::snprintf(content, sizeof content,
                "0 G %.4f w %.4f %.4f %.4f %.4f re S 0 0 m %.4f %.4f l S %.4f 0 m 0 %.4f l S\n",
                line, line / 2, line / 2, w - line, h - line, w, h, w, h);
  return PdfPage{w, h, 0, content};
}

// Looks for an executable file in three fixed folders, without reading the PATH variable.
bool HaveProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void ExpectNoChildLeft() {
  // Cleared so that an older ECHILD cannot satisfy the check.
  errno = 0;
  // waitpid returns -1 with ECHILD only when there is no child at all; a running child gives 0 and
  // an unreaped one its process id.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace kestrel::documents::test
