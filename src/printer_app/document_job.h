// Documents printed direct: PDF, PNG and JPEG jobs rendered by the documents
// library (in its child program) into grey pages, each printed through the
// page pipeline like a raster page, in place of PAPPL's own image filters.
#pragma once

#include <pappl/pappl.h>

namespace kestrel::app {

// The formats printed direct, each registered with the system for the
// printer's own format; PAPPL then lists them in document-format-supported
// (application/pdf as the preferred one) and offers page-ranges.
inline constexpr const char* kDocumentFormats[] = {"application/pdf", "image/png", "image/jpeg"};

// papplSystemAddMIMEFilter callback; `data` is the AppConfig. Prints every
// selected page in the job's copies between the document prologue and
// epilogue; a document that cannot be read aborts the job with its
// job-state-reasons keyword and a sentence in job-state-message.
bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void* data);

}  // namespace kestrel::app
