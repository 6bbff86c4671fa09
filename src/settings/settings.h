// Settings sources: the built-in values, the queue's PPD defaults and the
// job's options, laid over one another into the job's DocSettings.
#pragma once

#include <cstdint>

#include <cups/cups.h>

#include "filter/doc_settings.h"

namespace kestrel {

// Fills `doc` (cleared by the caller): built-in values, then the PPD named by
// the PPD environment variable, then the job options in array order.
void set_pstops_options(DocSettings& doc, int num_options, const cups_option_t* options);

// Lays the PPD's Default keywords over `doc`; sets max_width.
void set_pstops_with_ppd(DocSettings& doc);

enum class PageSizeSource { JobOption, Ppd };

// Converts a page size value into doc.width_mm and doc.height_mm.
void parse_page_size(DocSettings& doc, const char* value, PageSizeSource source);

// Reads a leading decimal integer as atoi does (white space, sign, digits),
// 0 when there is none; values beyond 32 bits saturate instead of overflowing.
int32_t read_int(const char* text);

}  // namespace kestrel
