#include "pipeline/page_pipeline.h"

#include <algorithm>
#include <cstring>

#include "halftone/halftone.h"
#include "image/image.h"

namespace kestrel {
namespace {

// Rows of a block on the block-by-block path: small enough to stay in the
// cache between its reading and its halftoning.
constexpr int32_t kBlockRows = 64;

// The trim keeps 3 mm of white around what it finds on a white page.
constexpr uint8_t kWhite = 255;
constexpr int32_t kTrimMarginDots = 24;

constexpr PageResult kNoMemory{PageOutcome::NoMemory};
constexpr PageResult kStopped{PageOutcome::Stopped};

// The log line of the page's size at a point of the whole-picture stages.
void LogSize(const char* point, PictureSize size, const JobContext& job) {
  WriteLog(job, "%s: width=%d,height=%d", point, size.line_bytes, size.rows);
}

// The lines the whole-picture stages log, for a page none of them changes.
void LogUnchangedStages(PictureSize size, const DocSettings& page, const JobContext& job) {
  LogSize("Rote++", size, job);
  LogSize("Rote--", size, job);
  WriteLog(job, "SavePaper++: %d", page.SavePaper);
  LogSize("SavePaper--", size, job);
  LogSize("Scale--", size, job);
}

// Reads the page a block of rows at a time, applies its tone to each block
// and sets its dots into `bits`. False when the block cannot be allocated.
bool ConvertAsRead(RowSource& source, const PagePlan& plan, BitPage& bits, const JobContext& job) {
  GrayPage block = GrayPage::Allocate(bits.line_bytes(), std::min(kBlockRows, bits.rows()),
                                      BufferKind::GrayBlock, job);
  if (!block) return false;
  for (int32_t top = 0; top < bits.rows(); top += kBlockRows) {
    block.SetSize(bits.line_bytes(), std::min(kBlockRows, bits.rows() - top));
    source.Read(block);
    if (plan.negative) Negative(block);
    if (plan.mirror) Mirror(block);
    HalftoneRows(block, bits, top, plan.mode);
  }
  return true;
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

// The whole-picture path from a picture read: prepares, halftones and sends it.
PageResult PrintWhole(const DocSettings& page, GrayPage& picture, const PagePlan& plan,
                      int32_t copies, OutputSink& out, const JobContext& job) {
  PageResult result;
  PrepareGray(picture, page, plan, job);
  BitPage bits = Halftone(picture, plan, result, job);
  if (!bits) return kNoMemory;
  result.outcome = SendPage(page, bits, copies, out, job);
  return result;
}

}  // namespace

PagePlan PlanPage(const DocSettings& page, PictureSize size, bool source_reads_whole) {
  PagePlan plan;
  plan.negative = page.NegativeImage != 0;
  plan.mirror = page.MirrorImage != 0;
  plan.rotation = RotationOf(page.rotate);
  if (MediaTypeOf(page.mediaType) == MediaType::Continuous) plan.trim = TrimSides(page.SavePaper);
  plan.scales = FitScales(size, page.width_mm, page.height_mm);
  plan.mode = HalftoneModeOf(page.mode);
  plan.whole_picture = source_reads_whole || plan.rotation != Rotation::None || plan.trim.any() ||
                       plan.scales || plan.mode == HalftoneMode::ErrorDiffusion;
  return plan;
}

GrayPage WhitePicture(PictureSize size, const JobContext& job) {
  GrayPage picture = GrayPage::Allocate(size, BufferKind::GrayPage, job);
  if (picture) std::memset(picture.data(), kWhite, picture.pixels());
  return picture;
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

PageResult PrintPage(const DocSettings& page, PictureSize size, RowSource& rows, int32_t copies,
                     OutputSink& out, const JobContext& job) {
  // Only a picture within the page bound is read, whichever way.
  if (size.line_bytes < 0 || size.rows < 0 ||
      uint64_t(size.line_bytes) * 8 * uint64_t(size.rows) > kMaxPagePixels)
    return kNoMemory;
  const PagePlan plan = PlanPage(page, size, rows.ReadsWholePage());
  if (plan.whole_picture) {
    GrayPage picture = GrayPage::Allocate(size, BufferKind::GrayPage, job);
    if (!picture) return kNoMemory;
    rows.Read(picture);
    if (StreamStopped(out, job)) return kStopped;
    return PrintWhole(page, picture, plan, copies, out, job);
  }
  BitPage bits = BitPage::AllocateBlank(size.line_bytes, size.rows, BufferKind::BitPage, job);
  if (!bits || !ConvertAsRead(rows, plan, bits, job)) return kNoMemory;
  if (StreamStopped(out, job)) return kStopped;
  LogUnchangedStages(size, page, job);
  return {SendPage(page, bits, copies, out, job)};
}

PageResult PrintPage(const DocSettings& page, GrayPage picture, int32_t copies, OutputSink& out,
                     const JobContext& job) {
  if (!picture) return kNoMemory;
  const PagePlan plan = PlanPage(page, picture.size(), true);
  if (StreamStopped(out, job)) return kStopped;
  return PrintWhole(page, picture, plan, copies, out, job);
}

}  // namespace kestrel
