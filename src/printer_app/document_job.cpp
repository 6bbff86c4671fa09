/*
 * Prints a document through PAPPL: the job's options become both the settings of the printer
 * stream and a request to the documents library, whose pages are then printed one at a time.
 * PrintDocument turns a job down before any byte is written when its file, options or settings
 * cannot be had. Once the prologue has been sent, control always passes through EndDocument, and
 * only afterwards is a document error turned into the job's message and reason.
 */
#include "printer_app/document_job.h"

#include <climits>
#include <memory>
#include <string_view>

#include "core/job_context.h"
#include "core/pages.h"
#include "documents/documents.h"
#include "pipeline/print_job.h"
#include "printer_app/device_sink.h"
#include "printer_app/driver.h"
#include "printer_app/raster_job.h"

namespace kestrel::app {

namespace {

// Lets the early returns in PrintDocument release the options through PAPPL, which allocated them.
struct OptionsDeleter {
  void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};

documents::Scaling ScalingOf(pappl_scaling_t scaling) {
  switch (scaling) {
    case PAPPL_SCALING_AUTO_FIT: return documents::Scaling::AutoFit;
    case PAPPL_SCALING_FILL: return documents::Scaling::Fill;
    case PAPPL_SCALING_FIT: return documents::Scaling::Fit;
    case PAPPL_SCALING_NONE: return documents::Scaling::None;
    // Values without a case of their own, PAPPL_SCALING_AUTO among them, end up here.
    default: return documents::Scaling::Auto;
  }
}

pappl_jreason_t ReasonOf(documents::ErrorKind kind) {
  switch (kind) {
    case documents::ErrorKind::Format: return PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
    case documents::ErrorKind::Password: return PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR;
    default: return PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
  }
}

// What the documents library is asked: the job's format, media (a roll when
// the media is tracked as continuous, so that a receipt is as long as its
// content), print-scaling, orientation, page range and copies.
documents::Request RequestFor(pappl_job_t* job, const pappl_pr_options_t& options,
                              const AppConfig& config) {
  documents::Request r;
  documents::FormatFromMimeType(papplJobGetFormat(job), r.format);
  const pappl_media_col_t& m = options.media;
  const bool roll = m.tracking == PAPPL_MEDIA_TRACKING_CONTINUOUS;
  r.media = documents::MediaFromHundredthsMm(m.size_width, roll ? 0 : m.size_length, m.left_margin,
                                             m.right_margin, m.top_margin, m.bottom_margin);
  r.scaling = ScalingOf(options.print_scaling);
  if (!documents::OrientationFromEnum(int32_t(options.orientation_requested), r.orientation))
    r.orientation = documents::Orientation::Portrait;
  // Limited to INT32_MAX so that the cast to int32_t below cannot turn a huge last page negative.
  const unsigned last = options.last_page > unsigned(INT32_MAX) ? INT32_MAX : options.last_page;
  // No range is set when the options already cover the whole document. A first page of 0 with a
  // last page of 5 becomes 1 to 5, and a first page of 3 with no upper limit becomes 3 to
  // INT32_MAX.
  if (options.first_page > 1 || last < unsigned(INT32_MAX))
    r.ranges = {{int32_t(options.first_page < 1 ? 1 : options.first_page), int32_t(last)}};
  // Raised to at least 1, since a count of 0 would print no copy at all.
  r.copies = options.copies > 1 ? options.copies : 1;
  r.renderer = config.renderer_path;
  return r;
}

}  // namespace

bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void* data) {
  const auto* config = static_cast<const AppConfig*>(data);
  // Checked before PAPPL reads the job's media-col into the print options.
  const char* filename = JobFile(job);
  if (config == nullptr || filename == nullptr || !JobSupported(job)) return false;
  std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(
      papplJobCreatePrintOptions(job, 0, false));
  if (!options) return false;
  ReportIgnoredValues(job, *options);
  const JobContext context = ContextOf(job);
  const auto doc = JobSettings(job, *options, context);
  if (!doc) return false;
  documents::Request request = RequestFor(job, *options, *config);
  request.renderers = config->renderers;
  // The document library's messages are warnings about the document.
  request.job = context;
  // Only the request's copy of the context gets this log function; the one PrintJob uses is left
  // as it was. The length is passed explicitly because a string_view need not end in a null
  // character.
  request.job.log = [job](std::string_view line) {
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%.*s", static_cast<int>(line.size()), line.data());
  };

  // Declared before the PrintJob, which keeps references to the sink and the context and so must
  // be destroyed before them.
  DeviceSink sink(job, device);
  PrintJob printer(*doc, sink, context);
  printer.StartDocument();
  documents::Document document;
  bool printed = document.Open(filename, request);
  GrayPage page;
  while (printed && !sink.Failed() && document.NextPage(page)) {
    const PageResult result = printer.PrintPicture(std::move(page), request.copies);
    if (result.outcome == PageOutcome::NoMemory) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to allocate memory for page %d.",
                  document.page_number());
      papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
      // Ends the loop and makes the final return false, even though the document itself reports no
      // error.
      printed = false;
    } else {
      // PAPPL adds this number to the job's count instead of replacing it.
      papplJobSetImpressionsCompleted(job, 1);
    }
  }
  // Reached also when Open failed or a page found no memory, because the prologue is already out
  // and needs its epilogue.
  printer.EndDocument();

  const documents::Error& error = document.error();
  // Tested before the other errors, so that a cancelled job is not reported as a bad document.
  if (error.kind == documents::ErrorKind::Cancelled || papplJobIsCanceled(job)) return true;
  if (error.kind != documents::ErrorKind::None) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", error.message.c_str());
    papplJobSetMessage(job, "%s", error.message.c_str());
    papplJobSetReasons(job, ReasonOf(error.kind), PAPPL_JREASON_NONE);
    return false;
  }
  // A failed sink has already logged its reason and set the job's message, so returning false is
  // enough.
  return printed && !sink.Failed();
}

}  // namespace kestrel::app
