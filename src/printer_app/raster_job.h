// The driver's job callbacks: PAPPL hands over a job's pages as lines of
// 8-bit grey, and each page goes through the page pipeline the filter prints
// with, its bytes to the printer's device.
#pragma once

#include <pappl/pappl.h>

#include <optional>

#include "core/doc_settings.h"
#include "core/job_context.h"

namespace kestrel::app {

// The printer's own format: a file of printer commands, sent as it is.
inline constexpr const char* kRawFormat = "application/vnd.qrvn-tk51";

// The context of a job's page code: its log lines go to the job's log at
// debug level, and it stops once the job is cancelled.
JobContext ContextOf(pappl_job_t* job);

// Whether the printer supports every setting of the job (FindUnsupported);
// when not, the job's message names the setting. Needs no print options, so
// that a job is checked before PAPPL reads its media-col.
bool JobSupported(pappl_job_t* job);

// Says in the job's message and log what the job asked for that PAPPL
// ignored when it took the job (a value the printer does not support, sent
// without ipp-attribute-fidelity) and what it prints with instead, with the
// reason warnings-detected.
void ReportIgnoredValues(pappl_job_t* job, const pappl_pr_options_t& options);

// The job's settings, checked with JobSupported, as the filter would have
// them for the same options; nothing when the printer has no driver settings.
std::optional<DocSettings> JobSettings(pappl_job_t* job, const pappl_pr_options_t& options,
                                       const JobContext& context);

// Checks the job's settings, fills its DocSettings from them and writes the
// document prologue. False, and nothing written, for a job with a setting
// the printer does not support: the job is aborted with a message naming it.
bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
// Makes a white picture for the page PAPPL is about to send.
bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
               unsigned page);
// Copies one line of the page into its picture.
bool WriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
               const unsigned char* line);
// Prints the page, every copy the job asks for.
bool EndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
// Writes the document epilogue and ends the job's data.
bool EndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// The job's spooled document; null, with an error in the job's log, for a
// job that was started before its document arrived.
const char* JobFile(pappl_job_t* job);

// Sends a file in the printer's own format to the device as it is.
bool PrintRawFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

}  // namespace kestrel::app
