/*
 * Turns a job's IPP attributes and the values PAPPL resolved for it into named text options.
 * ResolveJobSettings gathers the values into an IppJobSettings, JobOptionsFor writes one option
 * for each setting that has a usable value, and CupsOptions holds the list as a libcups array. A
 * setting left empty in the first step yields no option in the second. CupsOptions frees its array
 * when destroyed, so pointers taken from it must not outlive it.
 */
#include "printer_app/job_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestrel::app {

namespace {

// "W.WW" for hundredths of a millimetre, exactly: 5800 gives 58.00.
std::string Millimetres(int hundredths) {
  // Integer division and remainder avoid floating-point rounding, and the padded remainder keeps
  // 5805 as 58.05. The value must not be negative, or the remainder would carry a sign of its own;
  // JobOptionsFor passes only sizes above zero.
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", hundredths / 100, hundredths % 100);
  return text;
}

// Hundredths of a millimetre to whole millimetres, halves away from zero.
int RoundedMillimetres(int hundredths) {
  const int64_t magnitude = (std::abs(int64_t{hundredths}) + 50) / 100;
  return static_cast<int>(hundredths < 0 ? -magnitude : magnitude);
}

// The printer's media type code: continuous paper, or labels found by their
// gap or a black mark, aligned once per job, at every label, or not at all.
int MediaTypeCode(Tracking tracking, std::optional<int> alignment) {
  if (tracking == Tracking::Continuous) return 0;
  const int align = alignment.value_or(0);
  // Code 3 serves gap and mark alike, so it is settled before the tracking matters. Otherwise gap
  // starts at 1 and mark at 4, with one more for alignment at every label: Mark with 1 gives 5,
  // Gap with no alignment gives 1.
  if (align == 2) return 3;
  const int first = tracking == Tracking::Gap ? 1 : 4;
  return first + (align == 1 ? 1 : 0);
}

}  // namespace

int DarknessLevel(int configured, int job) {
  // Clamping comes before scaling, so the level stays within 1 to 8: 90 with 30 is held at 100 and
  // gives 1 + 750 / 100 = 8.
  const int64_t darkness = std::clamp<int64_t>(int64_t{configured} + job, 0, 100);
  return static_cast<int>(1 + (7 * darkness + 50) / 100);
}

std::vector<JobOption> JobOptionsFor(const IppJobSettings& s) {
  std::vector<JobOption> options;
  auto add = [&](const char* name, std::string value) {
    options.push_back({name, std::move(value)});
  };
  // Sizes of 5800 by 20000 give Custom.58.00x200.00mm. If either is absent or not above zero, no
  // PageSize is written.
  if (s.media_width && s.media_length && *s.media_width > 0 && *s.media_length > 0)
    add("PageSize",
        "Custom." + Millimetres(*s.media_width) + "x" + Millimetres(*s.media_length) + "mm");
  if (s.darkness_configured)
    add("Darkness", std::to_string(DarknessLevel(*s.darkness_configured, s.print_darkness)));
  if (s.tracking)
    add("MediaType", std::to_string(MediaTypeCode(*s.tracking, s.vendor[kAlignment])));
  if (s.left_offset) add("Horizontal", std::to_string(RoundedMillimetres(*s.left_offset)));
  if (s.top_offset) add("Vertical", std::to_string(RoundedMillimetres(*s.top_offset)));
  for (size_t i = 0; i < kVendorCount; ++i) {
    // An attribute without an option name writes nothing itself; the alignment is already part of
    // the MediaType code above.
    if (kVendorAttributes[i].option != nullptr && s.vendor[i])
      add(kVendorAttributes[i].option, std::to_string(*s.vendor[i]));
  }
  return options;
}

CupsOptions::CupsOptions(const std::vector<JobOption>& options) {
  // cupsAddOption may move the array and returns the new count, so both members must be updated on
  // each pass. A repeated name replaces the earlier value instead of adding an entry.
  for (const JobOption& option : options)
    count_ = cupsAddOption(option.name.c_str(), option.value.c_str(), count_, &options_);
}

namespace {

std::optional<Tracking> TrackingOf(pappl_media_tracking_t tracking) {
  switch (tracking) {
    case PAPPL_MEDIA_TRACKING_CONTINUOUS: return Tracking::Continuous;
    case PAPPL_MEDIA_TRACKING_GAP: return Tracking::Gap;
    case PAPPL_MEDIA_TRACKING_MARK: return Tracking::Mark;
    default: return std::nullopt;
  }
}

ipp_attribute_t* DefaultOf(ipp_t* printer, const char* name) {
  const std::string default_name = std::string(name) + "-default";
  // IPP_TAG_ZERO matches a value of any type, leaving VendorNumber to judge the syntax.
  return printer != nullptr ? ippFindAttribute(printer, default_name.c_str(), IPP_TAG_ZERO)
                            : nullptr;
}

// The print mode a job's print-content-optimize asks for, if any.
std::optional<int> PrintModeOfContent(ipp_t* job) {
  ipp_attribute_t* content = ippFindAttribute(job, "print-content-optimize", IPP_TAG_KEYWORD);
  const char* keyword = content != nullptr ? ippGetString(content, 0, nullptr) : nullptr;
  if (keyword == nullptr) return std::nullopt;
  if (std::strcmp(keyword, "text") == 0) return 0;
  if (std::strcmp(keyword, "photo") == 0) return 4;
  return std::nullopt;
}

}  // namespace

IppJobSettings ResolveJobSettings(ipp_t* job, ipp_t* printer, const pappl_media_col_t& media,
                                  int darkness_configured, int print_darkness) {
  IppJobSettings s;
  if (media.size_width > 0 && media.size_length > 0) {
    s.media_width = media.size_width;
    s.media_length = media.size_length;
  }
  s.tracking = TrackingOf(media.tracking);
  s.darkness_configured = darkness_configured;
  s.print_darkness = print_darkness;
  s.left_offset = media.left_offset;
  s.top_offset = media.top_offset;

  for (size_t i = 0; i < kVendorCount; ++i) {
    const VendorAttribute& attr = kVendorAttributes[i];
    ipp_attribute_t* given =
        job != nullptr ? ippFindAttribute(job, attr.name, IPP_TAG_ZERO) : nullptr;
    // A value the job gives ends the search even if VendorNumber finds it unusable, so the
    // printer's default does not replace it.
    if (given != nullptr) {
      s.vendor[i] = VendorNumber(attr, given);
      continue;
    }
    // Reached only when the job does not give the print mode itself, so an explicit mode wins over
    // print-content-optimize.
    if (i == kPrintMode) {
      if (const auto mode = PrintModeOfContent(job)) {
        s.vendor[i] = mode;
        continue;
      }
    }
    s.vendor[i] = VendorNumber(attr, DefaultOf(printer, attr.name));
  }
  return s;
}

}  // namespace kestrel::app
