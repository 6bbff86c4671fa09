// A job's settings as IPP gives them, and the job options of the filter that
// they stand for: the application fills the job's DocSettings from these
// options with the filter's own settings code, so that both front ends mean
// the same thing by the same settings.
#pragma once

#include <cups/ipp.h>
#include <pappl/pappl.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "printer_app/vendor_attributes.h"

namespace kestrel::app {

enum class Tracking { Continuous, Gap, Mark };

// Each setting comes from the job, else from the printer's default; one that
// neither gives stays empty and writes no job option, so that the PPD's
// default holds.
struct IppJobSettings {
  std::optional<int> media_width;   // media-size x-dimension, hundredths of a millimetre
  std::optional<int> media_length;  // media-size y-dimension
  std::optional<Tracking> tracking;
  std::optional<int> darkness_configured;  // printer-darkness-configured, 0 to 100
  int print_darkness = 0;                  // print-darkness, -100 to 100
  std::optional<int> left_offset;          // media-left-offset, hundredths of a millimetre
  std::optional<int> top_offset;           // media-top-offset
  // The option number of each kestrel attribute (VendorIndex order).
  std::array<std::optional<int>, kVendorCount> vendor;
};

struct JobOption {
  std::string name;
  std::string value;
  bool operator==(const JobOption&) const = default;
};

// The filter's job options for `settings`, one per setting that has a value,
// in the order of the printer's option table.
std::vector<JobOption> JobOptionsFor(const IppJobSettings& settings);

// The printer's darkness level, 1 (lightest) to 8, for the configured
// darkness (0 to 100) adjusted by the job's print-darkness (-100 to 100).
int DarknessLevel(int configured, int job);

// The job options as the libcups option array set_pstops_options takes.
// Owns the array.
class CupsOptions {
 public:
  explicit CupsOptions(const std::vector<JobOption>& options);
  ~CupsOptions() { cupsFreeOptions(count_, options_); }
  CupsOptions(const CupsOptions&) = delete;
  CupsOptions& operator=(const CupsOptions&) = delete;

  int count() const { return count_; }
  const cups_option_t* options() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// Gathers a job's settings: `media`, `darkness_configured` and
// `print_darkness` as PAPPL resolved them for the job (job over printer
// default), the kestrel attributes from `job` (the job's attributes), else
// from their "-default" in `printer` (the printer's driver attributes). The
// print mode, when the job does not give it, follows the job's
// print-content-optimize (text 0, photo 4) before the printer's default. The
// values are taken as valid (see FindUnsupported); one that is not is left
// empty.
IppJobSettings ResolveJobSettings(ipp_t* job, ipp_t* printer, const pappl_media_col_t& media,
                                  int darkness_configured, int print_darkness);

}  // namespace kestrel::app
