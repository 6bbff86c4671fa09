// The one driver of the application, "QRVN TK51": what the printer offers
// over IPP (media, darkness, offsets, tracking and the kestrel attributes),
// its defaults, taken from the printer's PPD, and the device ID that picks it.
#pragma once

#include <pappl/pappl.h>

#include <array>
#include <string>

#include "core/doc_settings.h"
#include "printer_app/printer_snapshots.h"
#include "printer_app/vendor_attributes.h"

namespace kestrel::documents {
class RendererPool;
}

namespace kestrel::app {

inline constexpr const char* kDriverName = "kestrel_tk51";
inline constexpr const char* kDriverDescription = "QRVN TK51";
inline constexpr const char* kDeviceId = "MFG:QRVN;MDL:TK51;";
// The printer's darkness levels, 1 (lightest) to 8 (darkest).
inline constexpr int kDarknessLevels = 8;
// The largest media offset either way, in hundredths of a millimetre.
inline constexpr int kMaxOffset = 1000;

// What every printer of the application shares: the PPD the job settings are
// read with, the defaults it gives, the document renderer, and each printer's
// driver attributes as its jobs read them.
struct AppConfig {
  std::string ppd_path;
  std::string renderer_path;   // kestrel-render, which reads PDF, PNG and JPEG documents
  DocSettings ppd_defaults{};  // the built-in values with the PPD's defaults over them
  PrinterSnapshots snapshots;
  documents::RendererPool* renderers = nullptr;  // the image renderers kept for reuse
};

// The AppConfig of the printer's driver, null when it has none.
AppConfig* ConfigOf(pappl_printer_t* printer);

// The media the PPD offers, by PWG name: rolls and labels, then the limits of
// custom sizes (roll_min_..., roll_max_...).
extern const std::array<const char*, 13> kMediaNames;

// The printer's defaults in IPP terms, from the settings a job gets when it
// gives no option (`defaults`, the PPD over the built-in values): media, its
// tracking and offsets, darkness, and the kestrel attributes' option numbers.
struct PrinterDefaults {
  std::string media;  // PWG name
  int width = 0;      // hundredths of a millimetre
  int length = 0;
  pappl_media_tracking_t tracking = PAPPL_MEDIA_TRACKING_CONTINUOUS;
  int left_offset = 0;  // hundredths of a millimetre
  int top_offset = 0;
  int darkness_configured = 0;
  std::array<int, kVendorCount> vendor{};
};
PrinterDefaults PrinterDefaultsFrom(const DocSettings& defaults);

// papplSystemSetPrinterDrivers callbacks; `data` is the AppConfig.
bool DriverCallback(pappl_system_t* system, const char* driver_name, const char* device_uri,
                    const char* device_id, pappl_pr_driver_data_t* data, ipp_t** attrs,
                    void* config);
// The driver for a device ID that names the QRVN TK51, else null.
const char* AutoAddCallback(const char* device_info, const char* device_uri, const char* device_id,
                            void* config);
// Reports the paper roll, whose level the printer cannot tell.
void CreateCallback(pappl_printer_t* printer, void* config);

}  // namespace kestrel::app
