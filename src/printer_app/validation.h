// Checks a job's settings against what the printer says it supports, so that
// no job prints with a value the printer does not have.
#pragma once

#include <cups/ipp.h>
#include <pappl/pappl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::app {

// The attribute `name` of `ipp` (first of the name), found without moving
// the current pointer that ippFindAttribute moves, so that threads may look
// in the same attributes at once; null when there is none.
ipp_attribute_t* FindWithoutCursor(ipp_t* ipp, std::string_view name);

// A printer's driver attributes by name, indexed once: jobs on several
// threads look values up at once without searching the attributes. Does not
// own `attrs`, which must not change while the index is used.
class PrinterAttributes {
 public:
  explicit PrinterAttributes(ipp_t* attrs);
  // The attribute `name`, null when there is none.
  ipp_attribute_t* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, ipp_attribute_t*>> by_name_;  // sorted by name
};

struct Unsupported {
  std::string attribute;  // "kestrel-print-mode", "media-col/media-tracking", ...
  std::string value;      // the value as IPP prints it
};

// Whether the one value of `value` is among those of `supported` (a list of
// keywords, integers or enums, ranges of integers, or a boolean that allows
// false always and true only when true). False for a missing `supported`.
bool ValueSupported(ipp_attribute_t* value, ipp_attribute_t* supported);

// The first setting of a job that its printer does not support: among the
// job's attributes `job`, the kestrel attributes, media, media-col (size,
// size name, tracking, offsets, type, source; margins only for being one
// integer) and print-rendering-intent, each checked against its "-supported"
// in `printer` (the printer's driver attributes); then the printer's own kestrel "-default" values,
// which Set-Printer-Attributes stores unchecked. Nothing when all are supported. (PAPPL itself
// checks the standard attributes it reads: copies, print-darkness, print-content-optimize,
// print-color-mode and the like.)
std::optional<Unsupported> FindUnsupported(ipp_t* job, ipp_t* printer);
// The same with the job's attributes found by `job` (a name, null: none).
using FindJobAttribute = ipp_attribute_t* (*)(void* data, const char* name);
std::optional<Unsupported> FindUnsupported(FindJobAttribute job, void* job_data,
                                           const PrinterAttributes& printer);

// What a job asked for that PAPPL ignored when it took the job (`ignored`,
// the attributes its response listed as unsupported) and what the job prints
// with instead (`options`), one sentence a value: "Unsupported media value
// iso_a4_210x297mm, printed on om_roll-80x297_80x297mm (80 x 297 mm,
// continuous)." Empty when nothing was ignored.
std::string IgnoredValuesMessage(ipp_t* ignored, const pappl_pr_options_t& options);

}  // namespace kestrel::app
