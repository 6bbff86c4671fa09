#include "pipeline/page_pipeline.h"

#include <cstring>

#include "halftone/halftone.h"
#include "image/image.h"

namespace kestrel {
namespace {

// The trim keeps 3 mm of white around what it finds on a white page.
constexpr uint8_t kWhite = 255;
constexpr int32_t kTrimMarginDots = 24;

// The log line of the page's size at a point of the whole-picture stages.
void LogSize(const char* point, PictureSize size, const JobContext& job) {
  WriteLog(job, "%s: width=%d,height=%d", point, size.line_bytes, size.rows);
}

// Halftones the prepared picture into a new packed page and frees the
// picture. An empty packed page when it cannot be allocated.
BitPage Halftone(GrayPage& picture, const PagePlan& plan, PageResult& result,
                 const JobContext& job) {
  BitPage bits =
      BitPage::AllocateBlank(picture.line_bytes(), picture.rows(), BufferKind::BitPage, job);
  if (!bits) return bits;
  if (!Gray2Bytes(picture, bits, plan.mode, job)) result.dither_fallback = true;
  picture = GrayPage();
  return bits;
}

// The offset and every copy of the packed page; Stopped when the job was
// cancelled or the output failed by the end of it.
PageOutcome SendPage(const DocSettings& page, BitPage& bits, int32_t copies, OutputSink& out,
                     const JobContext& job) {
  ApplyPaperOffset(bits, page, job);
  DrvSendPage(page, bits, copies, out, job);
  return StreamStopped(out, job) ? PageOutcome::Stopped : PageOutcome::Printed;
}

// Whether the trim needs every row before it can cut: the left and right
// edges do. So does a picture that SavePaper leaves alone without a log line.
bool TrimNeedsWholePicture(TrimSides trim, PictureSize size) {
  if (!trim.any()) return false;
  return trim.has(TrimSide::Left) || trim.has(TrimSide::Right) || size.rows % 8 != 0 ||
         GrayPixels(size.line_bytes, size.rows) == 0;
}

}  // namespace

PagePlan PlanPage(const DocSettings& page, PictureSize size, bool rows_come_whole) {
  PagePlan plan;
  plan.negative = page.NegativeImage != 0;
  plan.mirror = page.MirrorImage != 0;
  plan.rotation = RotationOf(page.rotate);
  if (MediaTypeOf(page.mediaType) == MediaType::Continuous) plan.trim = TrimSides(page.SavePaper);
  plan.scales = FitScales(size, page.width_mm, page.height_mm);
  plan.mode = HalftoneModeOf(page.mode);
  // The trim only shortens the page, so a page that fits the paper as read
  // still fits it trimmed.
  plan.whole_picture = rows_come_whole || plan.rotation != Rotation::None ||
                       TrimNeedsWholePicture(plan.trim, size) || plan.scales ||
                       plan.mode == HalftoneMode::ErrorDiffusion;
  return plan;
}

void PrepareGray(GrayPage& p, const DocSettings& page, const PagePlan& plan,
                 const JobContext& job) {
  if (plan.negative) Negative(p);
  if (plan.mirror) Mirror(p);

  LogSize("Rote++", p.size(), job);
  switch (plan.rotation) {
    case Rotation::Half: Rotate180(p); break;
    case Rotation::Clockwise: Rotate90(p, job); break;
    case Rotation::CounterClockwise: Rotate270(p, job); break;
    case Rotation::None: break;
  }
  LogSize("Rote--", p.size(), job);

  WriteLog(job, "SavePaper++: %d", page.SavePaper);
  if (plan.trim.any()) SavePaper(p, kWhite, plan.trim, kTrimMarginDots, job);
  LogSize("SavePaper--", p.size(), job);

  FitToPage(p, page.width_mm, page.height_mm, job);
  LogSize("Scale--", p.size(), job);
}

RowTrim PlanRowTrim(const PagePlan& plan, PictureSize size) {
  return RowTrim(plan.trim, size.rows, kWhite, kTrimMarginDots);
}

void HalftoneBlock(GrayPage& block, const PagePlan& plan, RowTrim& trim, BitPage& bits,
                   int32_t top) {
  if (plan.negative) Negative(block);
  if (plan.mirror) Mirror(block);
  // The rows trim passes over are background, which has no dots.
  const RowTrim::Rows kept = trim.Take(block, top);
  if (kept.count == 0) return;
  if (kept.first > 0)
    std::memmove(block.row(0), block.row(kept.first), uint64_t(kept.count) * block.row_bytes());
  block.SetSize(block.line_bytes(), kept.count);
  HalftoneRows(block, bits, kept.kept_row, plan.mode);
}

PageResult PrintWhole(const DocSettings& page, GrayPage& picture, const PagePlan& plan,
                      int32_t copies, OutputSink& out, const JobContext& job) {
  PageResult result;
  PrepareGray(picture, page, plan, job);
  BitPage bits = Halftone(picture, plan, result, job);
  if (!bits) return {PageOutcome::NoMemory};
  result.outcome = SendPage(page, bits, copies, out, job);
  return result;
}

PageOutcome PrintHalftoned(const DocSettings& page, BitPage& bits, const RowTrim& trim,
                           int32_t copies, OutputSink& out, const JobContext& job) {
  LogSize("Rote++", bits.size(), job);
  LogSize("Rote--", bits.size(), job);
  WriteLog(job, "SavePaper++: %d", page.SavePaper);
  bits.SetSize(bits.line_bytes(), trim.End(job));
  LogSize("SavePaper--", bits.size(), job);
  LogSize("Scale--", bits.size(), job);
  return SendPage(page, bits, copies, out, job);
}

}  // namespace kestrel
