// Settings sources: the built-in values, the queue's PPD defaults and the
// job's options, laid over one another into the job's DocSettings.
#pragma once

#include <cups/cups.h>

#include <cstdint>

#include "filter/doc_settings.h"

namespace kestrel {

// The settings of a job without PPD or options; max_width 0.
DocSettings BuiltinSettings();

// Fills `doc` (cleared by the caller): built-in values, then the PPD named by
// the PPD environment variable, then the job options in array order.
void set_pstops_options(DocSettings& doc, int num_options, const cups_option_t* options);

// Lays the Default keywords of the PPD named by the PPD environment variable
// over `doc` and sets max_width; without a readable PPD, `doc` is unchanged.
void set_pstops_with_ppd(DocSettings& doc);

enum class PageSizeSource { JobOption, Ppd };

// Converts a page size value into doc.width_mm and doc.height_mm. A job option
// custom size is scaled to doc.max_width and raised to 11 mm at least; any
// other value that gives a size below 1 mm or beyond 16 bits leaves the
// earlier size in place.
void parse_page_size(DocSettings& doc, const char* value, PageSizeSource source);

// Reads a leading decimal integer as atoi does (white space, sign, digits),
// 0 when there is none (or `text` is null); values beyond 32 bits saturate
// instead of overflowing. `end`, if given, receives the first character after
// the digits, or `text` when no digits were read.
int32_t read_int(const char* text, const char** end = nullptr);

// Truncates toward zero into 32 bits: NaN gives 0, values beyond the range
// saturate. Every float-to-integer conversion of the settings goes here.
int32_t float_to_int32(double value);

}  // namespace kestrel
