// Settings sources: the built-in values, the queue's PPD defaults and the
// job's options, laid over one another into the job's DocSettings.
#pragma once

#include <cups/cups.h>

#include <cstdint>

#include "core/doc_settings.h"
#include "core/job_context.h"

namespace kestrel {

// The settings of a job without PPD or options; max_width 0.
DocSettings BuiltinSettings();

// Millimetres per PostScript point.
inline constexpr double kMmPerPoint = 0.35277777777777775;

// Fills `doc` (cleared by the caller): built-in values, then the PPD at
// `ppd_path` (the filter's PPD environment variable; null: none), then the
// job options in array order. Logs every value it takes to the job's log.
void set_pstops_options(DocSettings& doc, int num_options, const cups_option_t* options,
                        const char* ppd_path, const JobContext& job);

// Lays the Default keywords of the PPD at `ppd_path` over `doc` and sets
// max_width; without a readable PPD, `doc` is unchanged.
void set_pstops_with_ppd(DocSettings& doc, const char* ppd_path, const JobContext& job);

enum class PageSizeSource { JobOption, Ppd };

// Converts a page size value into doc.width_mm and doc.height_mm. A job option
// custom size is scaled to doc.max_width and raised to 11 mm at least; any
// other value that gives a size below 1 mm or beyond 16 bits leaves the
// earlier size in place.
void parse_page_size(DocSettings& doc, const char* value, PageSizeSource source,
                     const JobContext& job);

// Stores a job's custom paper size of `width` by `height` millimetres as the
// "PageSize" job option does: scaled to doc.max_width with its proportions
// kept, rounded, then raised to 11 mm at least.
void SetJobCustomSize(DocSettings& doc, float width, float height);

// Reads a leading decimal integer as atoi does (white space, sign, digits),
// 0 when there is none (or `text` is null); values beyond 32 bits saturate
// instead of overflowing. `end`, if given, receives the first character after
// the digits, or `text` when no digits were read.
int32_t read_int(const char* text, const char** end = nullptr);

// Truncates toward zero into 32 bits: NaN gives 0, values beyond the range
// saturate. Every float-to-integer conversion of the settings goes here.
int32_t float_to_int32(double value);

}  // namespace kestrel
