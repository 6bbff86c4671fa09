// The job's settings: built-in values, then the PPD defaults, then the job's
// own options, each layer over the one before.
#include <array>
#include <cstring>

#include "core/setting_types.h"
#include "settings/setting_table.h"
#include "settings/settings.h"

namespace kestrel {

namespace {

// The built-in values; max_width is left to the PPD.
void store_builtin_values(DocSettings& doc) {
  const int16_t max_width = doc.max_width;
  doc = BuiltinSettings();
  doc.max_width = max_width;
}

int find_keyword(const char* name) {
  for (size_t i = 0; i < kSettings.size(); ++i) {
    if (std::strcmp(name, kSettings[i].option) == 0) return static_cast<int>(i);
  }
  return -1;
}

void apply_option(DocSettings& doc, const Setting& setting, const cups_option_t& option,
                  const JobContext& job) {
  if (setting.store == Store::PageSize) {
    WriteLog(job, "996_PageSize=%s", option.name);
    WriteLog(job, "997_page_size=%s", option.value);
    parse_page_size(doc, option.value, PageSizeSource::JobOption, job);
    return;
  }
  const int32_t number = read_int(option.value);
  // A side's line shows the number as read, before its bit changes.
  if (setting.store == Store::SideBit) WriteLog(job, "doc->%s = %d", setting.log_name, number);
  StoreSetting(doc, setting, number);
  if (setting.store != Store::SideBit && setting.logged)
    WriteLog(job, "doc->%s = %d", setting.log_name, doc.*setting.field);
}

}  // namespace

void StoreSetting(DocSettings& doc, const Setting& setting, int32_t number) {
  if (setting.field == nullptr) return;
  int16_t& field = doc.*setting.field;
  switch (setting.store) {
    case Store::SideBit: {
      // The side test looks at the number as read, before any narrowing.
      const int32_t bit = MaskBit(setting.side);
      field = low16(number != 0 ? (field | bit) : (field & ~bit));
      return;
    }
    case Store::Speed: field = low16(number / 10); return;
    case Store::Number:
    case Store::WholeMask: field = low16(number); return;
    case Store::PageSize: return;
  }
}

DocSettings BuiltinSettings() {
  DocSettings doc{};
  doc.speed = 4;
  doc.darkness = 1;
  doc.width_mm = 210;
  doc.height_mm = 297;
  doc.gap_height = 3;
  return doc;
}

void set_pstops_options(DocSettings& doc, int num_options, const cups_option_t* options,
                        const char* ppd_path, const JobContext& job) {
  store_builtin_values(doc);
  set_pstops_with_ppd(doc, ppd_path, job);

  // Only the first option of each keyword counts.
  std::array<bool, kSettings.size()> taken{};
  for (int i = 0; i < num_options; ++i) {
    const int k = find_keyword(options[i].name);
    if (k < 0 || taken[static_cast<size_t>(k)]) continue;
    taken[static_cast<size_t>(k)] = true;
    apply_option(doc, kSettings[static_cast<size_t>(k)], options[i], job);
  }

  WriteLog(job, "doc->darkness = %d", doc.darkness);
  WriteLog(job, "doc->speed = %d", doc.speed);
}

}  // namespace kestrel
