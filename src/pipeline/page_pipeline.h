// The page pipeline's stages in their order, from a page's grey picture (or
// its rows, block by block) to its copies in the printer stream, and the plan
// that says which stages a page needs. PrintJob (print_job.h) is what front
// ends drive; it takes the rows and calls these.
#pragma once

#include <cstdint>

#include "core/doc_settings.h"
#include "core/job_context.h"
#include "core/pages.h"
#include "core/picture_size.h"
#include "core/setting_types.h"
#include "image/image.h"
#include "printer/output_sink.h"
#include "printer/printer.h"

namespace kestrel {

// What one page needs, decided once before it is read; every stage that runs
// runs because the plan says so.
struct PagePlan {
  bool negative = false;
  bool mirror = false;
  Rotation rotation = Rotation::None;
  TrimSides trim;       // the sides of the SavePaper mask on continuous paper
  bool scales = false;  // the picture as read is larger than the paper
  HalftoneMode mode = HalftoneMode::MidThreshold;
  // A turn, trimming of the left or right, scaling or error diffusion needs
  // the whole picture (or the front end fills it whole at no extra cost);
  // otherwise the page is converted block by block as its rows come, its top
  // and bottom trimmed as they come.
  bool whole_picture = true;
};

// The plan of a page of `size` under the job's settings, their numbers decoded
// once here; `rows_come_whole` when the front end fills the whole picture in
// one go more cheaply than block by block.
PagePlan PlanPage(const DocSettings& page, PictureSize size, bool rows_come_whole);

// What became of a page.
enum class PageOutcome {
  // Every copy was written.
  Printed,
  // The job was cancelled, or its output failed, before the page was done:
  // nothing of it was written, or what was ends between two bands.
  Stopped,
  // The page is beyond the page bound, or its picture, block or packed page
  // could not be allocated; nothing of it was written.
  NoMemory,
};

// How a page ended.
struct PageResult {
  PageOutcome outcome = PageOutcome::Printed;
  // Error diffusion found no memory for its state and the page was halftoned
  // by kDiffusionFallback instead.
  bool dither_fallback = false;
};

// Tone, orientation, trimming and fit, in this order, on the whole grey
// picture, as `plan` says; logs the size before and after the turn, the trim
// and the fit.
void PrepareGray(GrayPage& picture, const DocSettings& page, const PagePlan& plan,
                 const JobContext& job);

// Rows of a block on the block-by-block path: small enough to stay in the
// cache between their reading and their halftoning.
inline constexpr int32_t kBlockRows = 64;

// The trim of the top and bottom of a page of `size` on the block-by-block
// path, as `plan` says.
RowTrim PlanRowTrim(const PagePlan& plan, PictureSize size);

// Applies the page's tone to a block of its rows, the rows from `top` down,
// and sets the dots of the rows `trim` keeps into `bits`, at their rows of the
// kept picture; leaves `block` holding the rows it halftoned.
void HalftoneBlock(GrayPage& block, const PagePlan& plan, RowTrim& trim, BitPage& bits,
                   int32_t top);

// The whole-picture path: prepares the picture, halftones it into a packed
// page (freeing the picture), shifts it and writes it `copies` times. No
// memory when the packed page cannot be had; Stopped when the job was
// cancelled or the output failed by the end of it.
PageResult PrintWhole(const DocSettings& page, GrayPage& picture, const PagePlan& plan,
                      int32_t copies, OutputSink& out, const JobContext& job);

// The end of the block-by-block path, for a page whose blocks are all in
// `bits`: cuts it to the height `trim` keeps, logs the stage lines the
// whole-picture path logs for it, shifts it and writes it `copies` times;
// Stopped as for PrintWhole.
PageOutcome PrintHalftoned(const DocSettings& page, BitPage& bits, const RowTrim& trim,
                           int32_t copies, OutputSink& out, const JobContext& job);

}  // namespace kestrel
