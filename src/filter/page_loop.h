// The filter frame: the page loop that takes every raster page through the
// stages, and the entry point that sets a job up around it.
#pragma once

#include <cups/file.h>

#include <cstdio>

#include "core/doc_settings.h"
#include "core/job_context.h"
#include "printer/output_sink.h"

namespace kestrel {

// Where a job's output goes: the printer stream and the scheduler's status
// lines ("PAGE:", "ERROR:", "WARNING:").
struct FilterOutput {
  OutputSink& printer;
  FILE* status;
};

// Prints every page of the raster in `input` between the document prologue
// and epilogue of `doc`, through the page pipeline, for the job `job`. A page
// that finds no memory (or is beyond the page bound) ends the job after its
// "ERROR:" line; a cancellation or a failed output ends it before the next
// page. Returns 0, or 1 after "ERROR: Unable to write print data" when the
// printer's output failed before any cancellation, or after "ERROR: No pages
// found" when the input held no page to print (nothing readable, or a first
// page of no size) and the job was not cancelled.
int print_bitmap(const DocSettings& doc, cups_file_t* input, FilterOutput out,
                 const JobContext& job);

// The whole filter run for the CUPS filter arguments: logs to `log_path`
// (null: no log), reads the settings and the raster, prints. Returns the
// exit status: 1 for a wrong argument count, an input file that cannot be
// opened or an input without a page, 0 otherwise.
int filter_main(int argc, char* argv[], const char* log_path, FilterOutput out);

}  // namespace kestrel
