// The page pipeline that every front end prints through: one page from its
// grey picture (or its raster rows) through the stages in their order to the
// printer stream, every copy. A job is
//
//   DrvStartDoc(doc, out);
//   for each page, while !job.Cancelled() && !out.Failed():
//     PrintPage(doc, ..., copies, out, job); out.Flush();
//   DrvEndDoc(doc, out); out.Flush();
//
// with `doc` the job's settings, `out` the printer's sink and `job` the job's
// context. The front end reports each page to its scheduler, and decides
// whether a page that finds no memory ends the job (the filter ends it).
#pragma once

#include <cstdint>

#include "core/doc_settings.h"
#include "core/job_context.h"
#include "core/pages.h"
#include "core/picture_size.h"
#include "core/setting_types.h"
#include "printer/output_sink.h"
#include "printer/printer.h"

namespace kestrel {

// A page's raster rows, top to bottom, read as the pipeline asks for them.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Fills every row of `rows`, which are the next rows of the page: the
  // raster's pixels from the left, white (255) to the right of them, below
  // the raster's last row and from where the input ended.
  virtual void Read(GrayPage& rows) = 0;
  // True when reading the whole page in one call is cheaper than a block at a
  // time (rows that come uncompressed and lie back to back in the picture):
  // the page is then read whole even when no stage needs the whole picture.
  virtual bool ReadsWholePage() const { return false; }
};

// What one page needs, decided once before it is read; every stage that runs
// runs because the plan says so.
struct PagePlan {
  bool negative = false;
  bool mirror = false;
  Rotation rotation = Rotation::None;
  TrimSides trim;       // the sides of the SavePaper mask on continuous paper
  bool scales = false;  // the picture as read is larger than the paper
  HalftoneMode mode = HalftoneMode::MidThreshold;
  // A turn, trimming, scaling or error diffusion needs the whole picture (or
  // the source reads it whole at no extra cost); otherwise the page is
  // converted block by block as its rows come.
  bool whole_picture = true;
};

// The plan of a page of `size` under the job's settings, their numbers decoded
// once here; `source_reads_whole` as the page's RowSource::ReadsWholePage.
PagePlan PlanPage(const DocSettings& page, PictureSize size, bool source_reads_whole);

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

// Prints one page whose rows come from `rows` with the job's settings `page`:
// plans it, reads it whole or block by block, and runs tone, orientation,
// trimming, fit, halftoning and the paper offset, then writes it `copies`
// times. Logs as it goes. A page beyond the page bound (more than
// kMaxPagePixels pixels) or of a negative size is not read at all and reports
// no memory, as does a page whose picture, block or packed page cannot be
// had. A job cancelled while the page was read, or whose output has failed,
// writes nothing of the page; no copy or band starts after a cancellation or a
// failed write.
PageResult PrintPage(const DocSettings& page, PictureSize size, RowSource& rows, int32_t copies,
                     OutputSink& out, const JobContext& job);

// The same for a page already read into `picture`, as a page is read: both
// sides multiples of 8 (PictureSizeFor), white where the raster does not reach.
// An empty picture prints nothing and reports no memory.
PageResult PrintPage(const DocSettings& page, GrayPage picture, int32_t copies, OutputSink& out,
                     const JobContext& job);

// A picture of `size` for a page's rows, every pixel white; empty without
// memory.
GrayPage WhitePicture(PictureSize size, const JobContext& job);

// Tone, orientation, trimming and fit, in this order, on the whole grey
// picture, as `plan` says; logs the size before and after the turn, the trim
// and the fit.
void PrepareGray(GrayPage& picture, const DocSettings& page, const PagePlan& plan,
                 const JobContext& job);

}  // namespace kestrel
