/*
 * Turns the media, darkness and attribute values of a job into the DocSettings it prints with, and
 * converts setting values back into IPP terms for the printer's defaults. ResolveVendorNumbers
 * picks the attribute numbers, with fallbacks such as VendorDefaultsOf reads from the printer;
 * ResolveJobSettings packs them with the values PAPPL resolved; JobDocSettings then writes the
 * result over a copy of the PPD's defaults. An empty optional stands for no value, so the default
 * beneath it stays. The functions keep no state between calls.
 */
#include "printer_app/ipp_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "printer_app/driver.h"
#include "settings/setting_table.h"
#include "settings/settings.h"

namespace kestrel::app {

namespace {

// The print mode a job's print-content-optimize asks for, if any.
std::optional<int> PrintModeOfContent(JobAttributeLookup job, void* job_data) {
  // Only a keyword value is read. Keywords other than the two below give nothing, so the caller
  // goes on to the printer's default.
  ipp_attribute_t* content = job(job_data, "print-content-optimize");
  if (content == nullptr || ippGetValueTag(content) != IPP_TAG_KEYWORD) return std::nullopt;
  const char* keyword = ippGetString(content, 0, nullptr);
  if (keyword == nullptr) return std::nullopt;
  if (std::strcmp(keyword, "text") == 0) return 0;
  if (std::strcmp(keyword, "photo") == 0) return 4;
  return std::nullopt;
}

}  // namespace

// Continuous paper has no labels to align to, so its alignment is ignored. Unaligned serves gap
// and mark alike: Mark with 2 becomes Unaligned, which TrackingOf turns back into Gap.
MediaType MediaTypeFor(Tracking tracking, std::optional<int> alignment) {
  if (tracking == Tracking::Continuous) return MediaType::Continuous;
  switch (alignment.value_or(0)) {
    case 2: return MediaType::Unaligned;
    case 1: return tracking == Tracking::Gap ? MediaType::GapPerLabel : MediaType::MarkPerLabel;
    default: return tracking == Tracking::Gap ? MediaType::GapPerJob : MediaType::MarkPerJob;
  }
}

Tracking TrackingOf(MediaType media) {
  switch (media) {
    case MediaType::GapPerJob:
    case MediaType::GapPerLabel:
    case MediaType::Unaligned: return Tracking::Gap;
    case MediaType::MarkPerJob:
    case MediaType::MarkPerLabel: return Tracking::Mark;
    default: return Tracking::Continuous;
  }
}

int AlignmentOf(MediaType media) {
  if (AlignedPerLabel(media)) return 1;
  return media == MediaType::Unaligned ? 2 : 0;
}

std::optional<Tracking> TrackingOf(pappl_media_tracking_t tracking) {
  switch (tracking) {
    case PAPPL_MEDIA_TRACKING_CONTINUOUS: return Tracking::Continuous;
    case PAPPL_MEDIA_TRACKING_GAP: return Tracking::Gap;
    case PAPPL_MEDIA_TRACKING_MARK: return Tracking::Mark;
    // A tracking without a counterpart here stays empty, and JobDocSettings then leaves the PPD's
    // media type alone.
    default: return std::nullopt;
  }
}

pappl_media_tracking_t PapplTracking(Tracking tracking) {
  switch (tracking) {
    case Tracking::Gap: return PAPPL_MEDIA_TRACKING_GAP;
    case Tracking::Mark: return PAPPL_MEDIA_TRACKING_MARK;
    default: return PAPPL_MEDIA_TRACKING_CONTINUOUS;
  }
}

// The sum is made in 64 bits and clamped before scaling, so extreme inputs cannot overflow. Adding
// 50 rounds to the nearest of the seven steps: 50 with -20 gives 30, then 1 + 260 / 100 = 3.
int DarknessLevel(int configured, int job) {
  const int64_t darkness = std::clamp<int64_t>(int64_t{configured} + job, 0, 100);
  return static_cast<int>(1 + (7 * darkness + 50) / 100);
}

// Rounds to the nearest hundredth of the range, close enough for DarknessLevel to return the same
// level: 5 gives 403 / 7 = 57, and 57 gives 1 + 449 / 100 = 5.
int DarknessConfiguredFor(int level) {
  const int clamped = std::clamp(level, 1, kDarknessLevels);
  return (100 * (clamped - 1) + (kDarknessLevels - 1) / 2) / (kDarknessLevels - 1);
}

int OffsetMillimetres(int hundredths) {
  // Rounding the magnitude and restoring the sign treats both directions alike: -150 gives -2 and
  // -149 gives -1. The 64-bit value keeps the absolute value of the lowest int in range.
  const int64_t magnitude = (std::abs(int64_t{hundredths}) + 50) / 100;
  return static_cast<int>(hundredths < 0 ? -magnitude : magnitude);
}

int OffsetHundredths(int mm) {
  return static_cast<int>(std::clamp<int64_t>(int64_t{mm} * 100, -kMaxOffset, kMaxOffset));
}

float SizeMillimetres(int hundredths) {
  // The double nearest hundredths / 100 rounds to the float nearest it.
  return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

DocSettings JobDocSettings(const DocSettings& ppd_defaults, const IppJobSettings& s) {
  DocSettings doc = ppd_defaults;
  // A custom size needs both dimensions above zero; otherwise the PPD's page size stays whole.
  if (s.media_width && s.media_length && *s.media_width > 0 && *s.media_length > 0)
    SetJobCustomSize(doc, SizeMillimetres(*s.media_width), SizeMillimetres(*s.media_length));
  if (s.darkness_configured)
    StoreSetting(doc, SettingOf("Darkness"),
                 DarknessLevel(*s.darkness_configured, s.print_darkness));
  // Alignment reaches the settings only through the media type, so without a tracking it has no
  // effect.
  if (s.tracking)
    StoreSetting(doc, SettingOf("MediaType"),
                 static_cast<int32_t>(MediaTypeFor(*s.tracking, s.vendor[kAlignment])));
  if (s.left_offset) StoreSetting(doc, SettingOf("Horizontal"), OffsetMillimetres(*s.left_offset));
  if (s.top_offset) StoreSetting(doc, SettingOf("Vertical"), OffsetMillimetres(*s.top_offset));
  for (size_t i = 0; i < kVendorCount; ++i) {
    // An attribute with no setting of its own is skipped here, even when the job gives it a
    // number.
    if (kVendorAttributes[i].setting != nullptr && s.vendor[i])
      StoreVendorNumber(doc, kVendorAttributes[i], *s.vendor[i]);
  }
  return doc;
}

std::array<std::optional<int>, kVendorCount> ResolveVendorNumbers(
    JobAttributeLookup job, void* job_data,
    const std::array<std::optional<int>, kVendorCount>& defaults) {
  std::array<std::optional<int>, kVendorCount> numbers;
  for (size_t i = 0; i < kVendorCount; ++i) {
    const VendorAttribute& attr = kVendorAttributes[i];
    // Presence decides, not validity: a given value that VendorNumber cannot read leaves the entry
    // empty and does not fall back to the printer's default.
    if (ipp_attribute_t* given = job(job_data, attr.name)) {
      numbers[i] = VendorNumber(attr, given);
      continue;
    }
    if (i == kPrintMode) {
      if (const auto mode = PrintModeOfContent(job, job_data)) {
        numbers[i] = mode;
        continue;
      }
    }
    numbers[i] = defaults[i];
  }
  return numbers;
}

IppJobSettings ResolveJobSettings(const pappl_media_col_t& media, int darkness_configured,
                                  int print_darkness,
                                  const std::array<std::optional<int>, kVendorCount>& vendor) {
  IppJobSettings s;
  if (media.size_width > 0 && media.size_length > 0) {
    s.media_width = media.size_width;
    s.media_length = media.size_length;
  }
  s.tracking = TrackingOf(media.tracking);
  s.darkness_configured = darkness_configured;
  s.print_darkness = print_darkness;
  // Offsets and darkness are set even when 0, so for settings gathered here they replace the PPD's
  // values.
  s.left_offset = media.left_offset;
  s.top_offset = media.top_offset;
  s.vendor = vendor;
  return s;
}

std::string SettingsText(const DocSettings& doc) {
  std::string text;
  for (const RecordField& field : kRecordFields)
    text += " " + std::string(field.name) + "=" + std::to_string(doc.*field.member);
  return text;
}

std::array<std::optional<int>, kVendorCount> VendorDefaultsOf(const PrinterAttributes& printer) {
  std::array<std::optional<int>, kVendorCount> defaults;
  for (size_t i = 0; i < kVendorCount; ++i) {
    const std::string name = std::string(kVendorAttributes[i].name) + "-default";
    defaults[i] = VendorNumber(kVendorAttributes[i], printer.Find(name));
  }
  return defaults;
}

}  // namespace kestrel::app
