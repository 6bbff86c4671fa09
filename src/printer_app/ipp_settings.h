// A job's settings as IPP gives them, and the job's DocSettings they make:
// each IPP value is stored into its setting over the PPD's defaults, as the
// filter's job option of that setting would store it. Each map from IPP to a
// setting sits beside its inverse, from the setting back to IPP, which gives
// the printer's IPP defaults from the PPD's.
#pragma once

#include <cups/ipp.h>
#include <pappl/pappl.h>

#include <array>
#include <optional>
#include <string>

#include "core/doc_settings.h"
#include "core/setting_types.h"
#include "printer_app/validation.h"
#include "printer_app/vendor_attributes.h"

namespace kestrel::app {

enum class Tracking { Continuous, Gap, Mark };

// The media type of the paper a job's media tracking and kestrel-alignment
// (0 per job, 1 per label, 2 none; nothing: per job) stand for.
MediaType MediaTypeFor(Tracking tracking, std::optional<int> alignment);
// And back: the tracking and the alignment of a media type (Other as
// Continuous).
Tracking TrackingOf(MediaType media);
int AlignmentOf(MediaType media);

std::optional<Tracking> TrackingOf(pappl_media_tracking_t tracking);
pappl_media_tracking_t PapplTracking(Tracking tracking);

// The printer's darkness level, 1 (lightest) to 8, for the configured
// darkness (0 to 100) adjusted by the job's print-darkness (-100 to 100).
int DarknessLevel(int configured, int job);
// And back: the configured darkness (0 to 100) that gives the level `level`
// (1 to 8; others are taken as the nearest of them).
int DarknessConfiguredFor(int level);

// An offset in hundredths of a millimetre as whole millimetres, halves away
// from zero.
int OffsetMillimetres(int hundredths);
// And back, within the printer's +-10 mm.
int OffsetHundredths(int mm);

// A size in hundredths of a millimetre as the single-precision millimetres
// the filter reads from its text with two decimals ("58.00").
float SizeMillimetres(int hundredths);

// Each setting comes from the job, else from the printer's default; one that
// neither gives stays empty, so that the PPD's default holds.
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

// The job's settings: `ppd_defaults` (the built-in values with the PPD's
// defaults over them) with each value of `settings` stored over it.
DocSettings JobDocSettings(const DocSettings& ppd_defaults, const IppJobSettings& settings);

// The kestrel attributes' option numbers a job gives, else the printer's
// defaults (`defaults`, each empty where the printer has none). The print
// mode, when the job does not give it, follows the job's
// print-content-optimize (text 0, photo 4) before the printer's default.
// `job` finds one of the job's attributes by name (null: none); the values
// are taken as valid (see FindUnsupported), one that is not is left empty.
using JobAttributeLookup = ipp_attribute_t* (*)(void* data, const char* name);
std::array<std::optional<int>, kVendorCount> ResolveVendorNumbers(
    JobAttributeLookup job, void* job_data,
    const std::array<std::optional<int>, kVendorCount>& defaults);

// Gathers a job's settings: `media`, `darkness_configured` and
// `print_darkness` as PAPPL resolved them for the job (job over printer
// default), and the kestrel attributes' numbers (ResolveVendorNumbers).
IppJobSettings ResolveJobSettings(const pappl_media_col_t& media, int darkness_configured,
                                  int print_darkness,
                                  const std::array<std::optional<int>, kVendorCount>& vendor);

// Every field of `doc` as " name=value", in record order: the job's log
// line of its settings.
std::string SettingsText(const DocSettings& doc);

// The printer's kestrel defaults in `printer` (its driver attributes), by
// option number; empty where it has none or one that is not supported.
std::array<std::optional<int>, kVendorCount> VendorDefaultsOf(const PrinterAttributes& printer);

}  // namespace kestrel::app
