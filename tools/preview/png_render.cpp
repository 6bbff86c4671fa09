#include "preview/png_render.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "preview/listing.h"
#include "preview/text_format.h"

namespace kestrel::preview {
namespace {

// Palette indices; the picture is written as an 8-bit palette image.
enum Ink : uint8_t { kPaper, kDot, kMargin, kFeed, kLead, kTrail };
constexpr Rgb kPalette[] = {kPaperColour, kDotColour,  kMarginColour,
                            kFeedColour,  kLeadColour, kTrailColour};
// Ticks and feed strips leave this much grey on both sides of the left margin.
constexpr uint32_t kTickInset = 2;

// A band or a feed and the first paper row it covers.
struct Segment {
  const Command* command;
  uint64_t first_row;
};
// A framing sequence and the paper row where it stands.
struct Mark {
  uint64_t row;
  Ink ink;
};

struct PaperLayout {
  uint32_t paper_dots = kMinPaperDots;
  uint64_t rows = 0;
  std::vector<Segment> segments;
  std::vector<Mark> marks;
};

uint64_t RowsOf(const Command& c) { return c.kind == CommandKind::kBand ? c.rows : c.feed_dots; }

PaperLayout LayOut(const std::vector<Command>& commands) {
  PaperLayout paper;
  for (const Command& c : commands) {
    if (c.kind == CommandKind::kBand) {
      paper.paper_dots = std::max(paper.paper_dots, c.width_bytes * kDotsPerMm);
    }
    if ((c.kind == CommandKind::kBand || c.kind == CommandKind::kFeed) && RowsOf(c) > 0) {
      paper.segments.push_back({&c, paper.rows});
      paper.rows += RowsOf(c);
    }
    if (c.kind == CommandKind::kMediaLead) paper.marks.push_back({paper.rows, kLead});
    if (c.kind == CommandKind::kMediaTrail) paper.marks.push_back({paper.rows, kTrail});
  }
  return paper;
}

// Paints the picture one row at a time, top to bottom, so that a long roll of
// paper never has to be held in memory whole.
class RowPainter {
 public:
  RowPainter(std::span<const uint8_t> bytes, const PaperLayout& paper)
      : bytes_(bytes), paper_(paper), row_(kMarginLeft + paper.paper_dots + kMarginRight) {}

  uint32_t width() const { return static_cast<uint32_t>(row_.size()); }
  uint64_t height() const { return kMarginTop + paper_.rows + kMarginBottom; }

  // The palette indices of picture row `y`; rows must be asked for in order.
  const uint8_t* Paint(uint64_t y) {
    std::fill(row_.begin(), row_.end(), kMargin);
    if (y >= kMarginTop && y - kMarginTop < paper_.rows) PaintPaper(y - kMarginTop);
    PaintMarks(y);
    return row_.data();
  }

 private:
  void PaintPaper(uint64_t paper_row) {
    std::fill_n(row_.begin() + kMarginLeft, paper_.paper_dots, kPaper);
    while (paper_row >= segments_end()) ++segment_;
    const Command& c = *paper_.segments[segment_].command;
    const uint64_t r = paper_row - paper_.segments[segment_].first_row;
    if (c.kind == CommandKind::kFeed) {
      std::fill(row_.begin() + kTickInset, row_.begin() + (kMarginLeft - kTickInset), kFeed);
      return;
    }
    const std::span<const uint8_t> dots = BandRow(bytes_, c, static_cast<uint32_t>(r));
    for (uint32_t col = 0; col < c.width_bytes * kDotsPerMm; ++col)
      if (dots[col / 8] & (0x80u >> (col % 8))) row_[kMarginLeft + col] = kDot;
  }

  uint64_t segments_end() const {
    const Segment& s = paper_.segments[segment_];
    return s.first_row + RowsOf(*s.command);
  }

  // A lead's tick covers the kTickRows picture rows from its row on, a
  // trail's the kTickRows rows before it, so a trail and a lead at one place
  // stay apart.
  void PaintMarks(uint64_t y) {
    const auto& marks = paper_.marks;
    while (mark_ < marks.size() && kMarginTop + marks[mark_].row + kTickRows <= y) ++mark_;
    for (size_t i = mark_; i < marks.size() && kMarginTop + marks[i].row <= y + kTickRows; ++i) {
      const uint64_t at = kMarginTop + marks[i].row;
      const bool covers =
          marks[i].ink == kLead ? (at <= y && y < at + kTickRows) : (y < at && at <= y + kTickRows);
      if (covers)
        std::fill(row_.begin() + kTickInset, row_.begin() + (kMarginLeft - kTickInset),
                  marks[i].ink);
    }
  }

  std::span<const uint8_t> bytes_;
  const PaperLayout& paper_;
  std::vector<uint8_t> row_;
  size_t segment_ = 0;
  size_t mark_ = 0;
};

struct PngFailure {
  char message[200] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void WriteRows(png_structp png, png_infop info, RowPainter& painter) {
  png_color palette[std::size(kPalette)];
  for (size_t i = 0; i < std::size(kPalette); ++i)
    palette[i] = {kPalette[i].r, kPalette[i].g, kPalette[i].b};
  png_set_IHDR(png, info, painter.width(), static_cast<uint32_t>(painter.height()), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, static_cast<int>(std::size(palette)));
  png_write_info(png, info);
  for (uint64_t y = 0; y < painter.height(); ++y) png_write_row(png, painter.Paint(y));
  png_write_end(png, info);
}

// libpng reports errors by a long jump back here; the frames it skips hold
// nothing that needs destroying.
bool WritePng(std::FILE* file, RowPainter& painter, PngFailure& failure) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(failure.message, sizeof failure.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  WriteRows(png, info, painter);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<std::string> RenderPaperPng(std::span<const uint8_t> bytes,
                                          const std::vector<Command>& commands,
                                          const std::string& path) {
  const PaperLayout paper = LayOut(commands);
  RowPainter painter(bytes, paper);
  if (painter.height() > kMaxPictureRows)
    return Format("the paper is %llu rows (%s mm) long, more than the %llu rows a picture can have",
                  static_cast<unsigned long long>(paper.rows),
                  MillimetresOfDots(paper.rows).c_str(),
                  static_cast<unsigned long long>(kMaxPictureRows));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return Format("cannot create %s: %s", path.c_str(), std::strerror(errno));
  PngFailure failure;
  bool written = WritePng(file, painter, failure);
  if (std::fclose(file) != 0 && written) {
    written = false;
    std::snprintf(failure.message, sizeof failure.message, "%s", std::strerror(errno));
  }
  if (written) return std::nullopt;
  // Only a half-written file goes; a device or pipe given as the path stays.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
  return Format("cannot write %s: %s", path.c_str(), failure.message);
}

}  // namespace kestrel::preview
