#include "printer_app/raster_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/job_context.h"
#include "core/pages.h"
#include "core/picture_size.h"
#include "pipeline/print_job.h"
#include "printer/output_sink.h"
#include "printer/printer.h"
#include "printer_app/device_sink.h"
#include "printer_app/driver.h"
#include "printer_app/ipp_settings.h"
#include "printer_app/printer_snapshots.h"
#include "printer_app/validation.h"
#include "settings/settings.h"

namespace kestrel::app {

namespace {

// Everything one job keeps between PAPPL's calls: its context (log and
// cancellation), its sink, the job through the page pipeline, and how the
// page being received gives its rows.
struct AppJob {
  AppJob(pappl_job_t* job, pappl_device_t* device, const DocSettings& doc, int32_t page_copies)
      : context(ContextOf(job)),
        sink(job, device),
        printer(doc, sink, context),
        copies(page_copies) {}

  JobContext context;
  DeviceSink sink;
  PrintJob printer;
  int32_t copies = 1;
  // The page being received: its raster's bytes a row and rows, the next
  // row it gives, and a row made white-is-255 for a black_8 raster.
  uint32_t bytes_per_line = 0;
  uint32_t height = 0;
  uint32_t next_row = 0;
  bool black = false;  // 0 is white, 255 black (a black_8 raster)
  bool page_started = false;
  std::vector<uint8_t> line;
};

AppJob* JobOf(pappl_job_t* job) { return static_cast<AppJob*>(papplJobGetData(job)); }

// One of the job's attributes, where it is: PAPPL changes none that the
// settings come from while the job prints (only job-hold-until and its time,
// before); other threads copy and write them without searching them, and
// copy their collections rather than share them.
ipp_attribute_t* JobAttribute(void* job, const char* name) {
  return papplJobGetAttribute(static_cast<pappl_job_t*>(job), name);
}

// The job's printer as its jobs read it; null, with the job's log saying
// so, when the printer has no driver settings.
std::shared_ptr<const PrinterSnapshot> SnapshotOf(pappl_job_t* job) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  AppConfig* config = ConfigOf(printer);
  if (config == nullptr) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer has no driver settings.");
    return nullptr;
  }
  return config->snapshots.Get(printer);
}

// Makes `line` `bytes` long; false without the memory.
bool ResizeLine(std::vector<uint8_t>& line, size_t bytes) {
  try {
    line.resize(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// PAPPL streams raster documents to the driver once, copies and all; it
// prints an image once per copy itself.
int32_t CopiesOf(pappl_job_t* job, const pappl_pr_options_t& options) {
  // With three copies asked for, image/urf gives 3 and PrintPage repeats the page, while an image
  // format gives 1, since repeating it here as well would print nine. A missing format or a count
  // below 2 also gives 1.
  const char* format = papplJobGetFormat(job);
  const bool streamed = format != nullptr && (std::strcmp(format, "image/pwg-raster") == 0 ||
                                              std::strcmp(format, "image/urf") == 0);
  return streamed && options.copies > 1 ? options.copies : 1;
}

}  // namespace

JobContext ContextOf(pappl_job_t* job) {
  JobContext context;
  context.log = [job](std::string_view message) {
    // A string_view need not end in a null byte, so its length goes along as the precision.
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "%.*s", static_cast<int>(message.size()),
                message.data());
  };
  context.cancelled = [job] { return papplJobIsCanceled(job); };
  return context;
}

bool JobSupported(pappl_job_t* job) {
  const auto printer = SnapshotOf(job);
  if (!printer) return false;
  const auto unsupported = FindUnsupported(JobAttribute, job, printer->attributes());
  if (!unsupported) return true;
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unsupported %s value %s.", unsupported->attribute.c_str(),
              unsupported->value.c_str());
  papplJobSetMessage(job, "Unsupported %s value %s.", unsupported->attribute.c_str(),
                     unsupported->value.c_str());
  papplJobSetReasons(job, PAPPL_JREASON_ERRORS_DETECTED, PAPPL_JREASON_NONE);
  return false;
}

void ReportIgnoredValues(pappl_job_t* job, const pappl_pr_options_t& options) {
  const std::string message = IgnoredValuesMessage(papplJobGetIgnoredAttributes(job), options);
  if (message.empty()) return;
  papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", message.c_str());
  papplJobSetMessage(job, "%s", message.c_str());
  papplJobSetReasons(job, PAPPL_JREASON_WARNINGS_DETECTED, PAPPL_JREASON_NONE);
}

std::optional<DocSettings> JobSettings(pappl_job_t* job, const pappl_pr_options_t& options,
                                       const JobContext&) {
  const AppConfig* config = ConfigOf(papplJobGetPrinter(job));
  const auto printer = SnapshotOf(job);
  if (config == nullptr || !printer) return std::nullopt;
  const auto vendor = ResolveVendorNumbers(JobAttribute, job, printer->vendor_defaults());
  const DocSettings doc = JobDocSettings(
      config->ppd_defaults, ResolveJobSettings(options.media, options.darkness_configured,
                                               options.print_darkness, vendor));
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Job settings:%s", SettingsText(doc).c_str());
  return doc;
}

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  // PAPPL read the job's media into `options` before this call; a raster job
  // gives the application no earlier place to check it.
  if (!JobSupported(job)) return false;
  ReportIgnoredValues(job, *options);
  const JobContext context = ContextOf(job);
  const auto doc = JobSettings(job, *options, context);
  if (!doc) return false;
  auto app_job = std::make_unique<AppJob>(job, device, *doc, CopiesOf(job, *options));
  app_job->printer.StartDocument();
  papplJobSetData(job, app_job.release());
  return true;
}

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  AppJob* app_job = JobOf(job);
  if (app_job == nullptr) return false;
  const cups_page_header2_t& header = options->header;
  if (header.cupsBitsPerPixel != 8 || header.cupsBytesPerLine == 0 || header.cupsHeight == 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unsupported raster page of %u bits a pixel.",
                header.cupsBitsPerPixel);
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  app_job->bytes_per_line = header.cupsBytesPerLine;
  app_job->height = header.cupsHeight;
  app_job->next_row = 0;
  app_job->black = header.cupsColorSpace == CUPS_CSPACE_K;
  const auto size = PictureSizeFor(header.cupsBytesPerLine, header.cupsHeight);
  app_job->page_started = size &&
                          (!app_job->black || ResizeLine(app_job->line, header.cupsBytesPerLine)) &&
                          app_job->printer.StartPage(*size, app_job->copies, false);
  if (!app_job->page_started) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to allocate memory for a page of %ux%u.",
                header.cupsBytesPerLine, header.cupsHeight);
    return false;
  }
  return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
               const unsigned char* line) {
  AppJob* app_job = JobOf(job);
  // The rows go to the page in their order: a row that comes again or out of
  // order is dropped, and rows skipped over are white.
  if (app_job == nullptr || !app_job->page_started || y >= app_job->height || y < app_job->next_row)
    return true;
  for (; app_job->next_row < y; ++app_job->next_row) app_job->printer.AddRow(nullptr, 0);
  ++app_job->next_row;
  if (!app_job->black) {
    app_job->printer.AddRow(line, app_job->bytes_per_line);
    return true;
  }
  uint8_t* white_is_255 = app_job->line.data();
  for (uint32_t x = 0; x < app_job->bytes_per_line; ++x)
    white_is_255[x] = static_cast<uint8_t>(255 - line[x]);
  app_job->printer.AddRow(white_is_255, app_job->bytes_per_line);
  return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned page) {
  AppJob* app_job = JobOf(job);
  if (app_job == nullptr) return false;
  app_job->page_started = false;
  const PageResult result = app_job->printer.EndPage();
  if (result.outcome == PageOutcome::NoMemory) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to allocate memory for page %u.", page);
    return false;
  }
  if (result.dither_fallback)
    papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                "Not enough memory for error diffusion, page %u printed with ordered dither.",
                page);
  return !app_job->sink.Failed();
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  std::unique_ptr<AppJob> app_job(JobOf(job));
  papplJobSetData(job, nullptr);
  if (!app_job) return false;
  app_job->printer.EndDocument();
  return !app_job->sink.Failed();
}

const char* JobFile(pappl_job_t* job) {
  const char* filename = papplJobGetFilename(job);
  if (filename == nullptr) papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job has no document.");
  return filename;
}

bool PrintRawFile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  const char* filename = JobFile(job);
  if (filename == nullptr) return false;
  const int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open the print file: %s",
                std::strerror(errno));
    return false;
  }
  DeviceSink sink(job, device);
  unsigned char buffer[65536];
  bool ok = true;
  ssize_t got;
  while (ok && !sink.Failed() && !papplJobIsCanceled(job) &&
         (got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      ok = errno == EINTR;
      continue;
    }
    sink.Write(buffer, static_cast<size_t>(got));
  }
  close(fd);
  sink.Flush();
  return ok && !sink.Failed();
}

}  // namespace kestrel::app
