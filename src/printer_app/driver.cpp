#include "printer_app/driver.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "printer_app/ipp_settings.h"
#include "printer_app/raster_job.h"
#include "printer_app/web_access.h"
#include "printer_app/web_pages.h"

namespace kestrel::app {

const std::array<const char*, 13> kMediaNames = {
    "om_roll-58x200_58x200mm",
    "om_roll-58x297_58x297mm",
    "om_roll-72x297_72x297mm",
    "om_roll-80x200_80x200mm",
    "om_roll-80x297_80x297mm",
    "om_label-40x30_40x30mm",
    "om_label-50x30_50x30mm",
    "om_label-58x40_58x40mm",
    "om_label-60x40_60x40mm",
    "oe_label-3x2_3x2in",
    "om_label-80x50_80x50mm",
    // Custom sizes as the PPD allows them: 25.4 to 80 mm wide, 12.7 mm to 2 m
    // long.
    "roll_min_25.4x12.7mm",
    "roll_max_80x2000mm",
};

namespace {

constexpr int kResolution = 203;
// Every margin is at least a hundredth of a millimetre: with all margins 0
// CUPS takes every size for a borderless one, and its driverless queue then
// loses the default size.
constexpr int kMargin = 1;
constexpr const char* kSource = "main-roll";
// Receipt paper and label stock both come on a roll; the media tracking and
// kestrel-alignment say which is loaded.
constexpr const char* kMediaType = "roll";

// The media of the list within half a millimetre each way of `width` by
// `height` millimetres (as the PPD's point sizes round), else a custom size of
// exactly that when the custom limits allow it, else the widest, longest roll.
const pwg_media_t* MediaFor(int width_mm, int height_mm) {
  const int width = width_mm * 100;
  const int length = height_mm * 100;
  for (const char* name : kMediaNames) {
    if (std::strncmp(name, "roll_", 5) == 0) continue;
    const pwg_media_t* media = pwgMediaForPWG(name);
    if (media != nullptr && std::abs(media->width - width) <= 50 &&
        std::abs(media->length - length) <= 50)
      return media;
  }
  const pwg_media_t* least = pwgMediaForPWG(kMediaNames[kMediaNames.size() - 2]);
  const pwg_media_t* most = pwgMediaForPWG(kMediaNames[kMediaNames.size() - 1]);
  if (width >= least->width && width <= most->width && length >= least->length &&
      length <= most->length)
    return pwgMediaForSize(width, length);
  return pwgMediaForPWG("om_roll-80x297_80x297mm");
}

// The -supported and -default attributes of the kestrel attributes.
ipp_t* VendorAttributes(const std::array<int, kVendorCount>& defaults) {
  ipp_t* attrs = ippNew();
  for (size_t i = 0; i < kVendorCount; ++i) {
    const VendorAttribute& attr = kVendorAttributes[i];
    const std::string supported = std::string(attr.name) + "-supported";
    const std::string default_name = std::string(attr.name) + "-default";
    switch (attr.syntax) {
      case VendorSyntax::Keyword:
        ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                      static_cast<int>(attr.keywords.size()), nullptr, attr.keywords.data());
        break;
      case VendorSyntax::Boolean:
        ippAddBoolean(attrs, IPP_TAG_PRINTER, supported.c_str(), 1);
        break;
      case VendorSyntax::Integer:
        ippAddIntegers(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, supported.c_str(),
                       static_cast<int>(attr.integers.size()), attr.integers.data());
        break;
    }
    AddVendorValue(attrs, attr, default_name.c_str(), defaults[i]);
  }
  return attrs;
}

// What an IPP Everywhere printer states that PAPPL leaves out for this one:
// its one rendering (grey, no colour management), no preferred-attributes
// answers, and the back side of a sheet as it would be (there is none).
void AddPrinterDescription(ipp_t* attrs) {
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
               "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr,
               "auto");
  ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
               "normal");
}

}  // namespace

PrinterDefaults PrinterDefaultsFrom(const DocSettings& d) {
  PrinterDefaults p;
  if (const pwg_media_t* media = MediaFor(d.width_mm, d.height_mm)) {
    p.media = media->pwg;
    p.width = media->width;
    p.length = media->length;
  }
  const MediaType media_type = MediaTypeOf(d.mediaType);
  p.tracking = PapplTracking(TrackingOf(media_type));
  p.left_offset = OffsetHundredths(d.horizontal);
  p.top_offset = OffsetHundredths(d.vertical);
  p.darkness_configured = DarknessConfiguredFor(d.darkness);
  for (size_t i = 0; i < kVendorCount; ++i) {
    p.vendor[i] = kVendorAttributes[i].setting != nullptr ? VendorNumberOf(kVendorAttributes[i], d)
                                                          : AlignmentOf(media_type);
  }
  return p;
}

AppConfig* ConfigOf(pappl_printer_t* printer) {
  pappl_pr_driver_data_t driver{};
  papplPrinterGetDriverData(printer, &driver);
  return static_cast<AppConfig*>(driver.extension);
}

bool DriverCallback(pappl_system_t*, const char* driver_name, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* config) {
  if (driver_name == nullptr || std::strcmp(driver_name, kDriverName) != 0) return false;
  const PrinterDefaults defaults =
      PrinterDefaultsFrom(static_cast<const AppConfig*>(config)->ppd_defaults);

  papplCopyString(data->make_and_model, kDriverDescription, sizeof data->make_and_model);
  // Every job finds the PPD through its printer.
  data->extension = config;
  data->format = kRawFormat;
  data->printfile_cb = PrintRawFile;
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;

  data->ppm = 30;
  data->kind = PAPPL_KIND_LABEL | PAPPL_KIND_RECEIPT | PAPPL_KIND_ROLL;
  data->has_supplies = true;
  data->orient_default = IPP_ORIENT_PORTRAIT;
  // Grey only: kestrel turns grey into dots itself.
  data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = kResolution;
  data->x_default = data->y_default = kResolution;

  data->borderless = false;
  data->left_right = kMargin;
  data->bottom_top = kMargin;
  data->num_media = static_cast<int>(kMediaNames.size());
  std::copy(kMediaNames.begin(), kMediaNames.end(), data->media);
  data->num_source = 1;
  data->source[0] = kSource;
  data->num_type = 1;
  data->type[0] = kMediaType;
  data->left_offset_supported[0] = data->top_offset_supported[0] = -kMaxOffset;
  data->left_offset_supported[1] = data->top_offset_supported[1] = kMaxOffset;
  data->tracking_supported =
      PAPPL_MEDIA_TRACKING_CONTINUOUS | PAPPL_MEDIA_TRACKING_GAP | PAPPL_MEDIA_TRACKING_MARK;

  pappl_media_col_t& media = data->media_default;
  papplCopyString(media.size_name, defaults.media.c_str(), sizeof media.size_name);
  media.size_width = defaults.width;
  media.size_length = defaults.length;
  media.left_margin = media.right_margin = kMargin;
  media.bottom_margin = media.top_margin = kMargin;
  papplCopyString(media.source, kSource, sizeof media.source);
  papplCopyString(media.type, kMediaType, sizeof media.type);
  media.tracking = defaults.tracking;
  media.left_offset = defaults.left_offset;
  media.top_offset = defaults.top_offset;
  data->media_ready[0] = media;

  data->darkness_supported = kDarknessLevels;
  data->darkness_configured = defaults.darkness_configured;
  data->darkness_default = 0;

  data->num_vendor = static_cast<int>(kVendorCount);
  for (size_t i = 0; i < kVendorCount; ++i) data->vendor[i] = kVendorAttributes[i].name;
  *attrs = VendorAttributes(defaults.vendor);
  AddPrinterDescription(*attrs);
  return true;
}

const char* AutoAddCallback(const char*, const char*, const char* device_id, void*) {
  if (device_id == nullptr) return nullptr;
  cups_option_t* pairs = nullptr;
  const int count = papplDeviceParseID(device_id, &pairs);
  const char* make = cupsGetOption("MFG", count, pairs);
  if (make == nullptr) make = cupsGetOption("MANUFACTURER", count, pairs);
  const char* model = cupsGetOption("MDL", count, pairs);
  if (model == nullptr) model = cupsGetOption("MODEL", count, pairs);
  const bool ours = make != nullptr && model != nullptr && strcasecmp(make, "QRVN") == 0 &&
                    strcasecmp(model, "TK51") == 0;
  cupsFreeOptions(count, pairs);
  return ours ? kDriverName : nullptr;
}

void CreateCallback(pappl_printer_t* printer, void*) {
  pappl_supply_t roll{};
  roll.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
  papplCopyString(roll.description, "Paper Roll", sizeof roll.description);
  roll.is_consumed = true;
  roll.level = -1;  // the printer does not tell
  roll.type = PAPPL_SUPPLY_TYPE_OTHER;
  papplPrinterSetSupplies(printer, 1, &roll);
  AddConnectionPage(printer);
  GuardPrinterPages(printer);
}

}  // namespace kestrel::app
