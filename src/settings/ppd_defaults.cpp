// The queue's PPD defaults: its Default keywords laid over the built-in values,
// and the widest custom page as max_width.
// libcups marks its PPD functions deprecated; this is the one file that uses
// them, so the warning is silenced here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "core/setting_types.h"
#include "settings/setting_table.h"
#include "settings/settings.h"

namespace kestrel {

namespace {

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The first attribute named `keyword` as a number ("ppdfile %s:%s" logged), or
// `fallback` when the PPD has none.
int32_t pdd_find_int(ppd_file_t* ppd, const char* keyword, int32_t fallback,
                     const JobContext& job) {
  const ppd_attr_t* attr = ppdFindAttr(ppd, keyword, nullptr);
  if (attr == nullptr) return fallback;
  WriteLog(job, "ppdfile %s:%s", attr->name, text_or_empty(attr->value));
  return read_int(attr->value);
}

void log_custom_limits(const ppd_file_t* ppd, const JobContext& job) {
  WriteLog(job, "module_number:%d", ppd->model_number);
  WriteLog(job, "custom_min:%f", static_cast<double>(ppd->custom_min[0]));
  WriteLog(job, "custom_min:%f", static_cast<double>(ppd->custom_min[1]));
  WriteLog(job, "custom_max:%f", static_cast<double>(ppd->custom_max[0]));
  WriteLog(job, "custom_max:%f", static_cast<double>(ppd->custom_max[1]));
}

void read_page_size(DocSettings& doc, ppd_file_t* ppd, const JobContext& job) {
  const ppd_attr_t* attr = ppdFindAttr(ppd, SettingOf("PageSize").ppd_keyword, nullptr);
  if (attr == nullptr) return;
  WriteLog(job, "ppdfile %s:%s", attr->name, text_or_empty(attr->value));
  parse_page_size(doc, attr->value, PageSizeSource::Ppd, job);
}

// The custom width limit in whole millimetres. A width beyond any integer
// (1e30 points, infinity) saturates before the narrowing, NaN gives 0.
int16_t max_width_mm(const ppd_file_t* ppd) {
  const double points = static_cast<double>(ppd->custom_max[0]);
  return low16(float_to_int32(points * kMmPerPoint + 0.5));
}

// The Default keywords in table order, as the log shows them. A side keyword
// sets its side's bit for any value but 0, as the job options do, so that a
// value such as 2 or -1 cannot reach the other sides' bits; a whole mask
// above 0 then replaces the sides.
void read_defaults(DocSettings& doc, ppd_file_t* ppd, const JobContext& job) {
  int32_t sides = 0;
  for (const Setting& setting : kSettings) {
    switch (setting.store) {
      case Store::Number: {
        int16_t& field = doc.*setting.field;
        field = low16(pdd_find_int(ppd, setting.ppd_keyword, field, job));
        break;
      }
      case Store::Speed:
        doc.speed = low16(pdd_find_int(ppd, setting.ppd_keyword, doc.speed * 10, job));
        doc.speed = low16(doc.speed / 10);
        break;
      case Store::SideBit:
        if (pdd_find_int(ppd, setting.ppd_keyword, 0, job) != 0) sides |= MaskBit(setting.side);
        break;
      case Store::WholeMask: {
        const int32_t whole = pdd_find_int(ppd, setting.ppd_keyword, 0, job);
        doc.SavePaper = low16(whole > 0 ? whole : sides);
        break;
      }
      case Store::PageSize: break;  // read with max_width, before the others
    }
  }
}

}  // namespace

void set_pstops_with_ppd(DocSettings& doc, const char* path, const JobContext& job) {
  WriteLog(job, "PPD=%s", text_or_empty(path));
  ppd_file_t* ppd = path != nullptr ? ppdOpenFile(path) : nullptr;
  if (ppd == nullptr) {
    WriteLog(job, "can't param ppdfile");
    return;
  }
  log_custom_limits(ppd, job);
  read_page_size(doc, ppd, job);
  doc.max_width = max_width_mm(ppd);
  WriteLog(job, "max_width:%d", doc.max_width);
  read_defaults(doc, ppd, job);
  ppdClose(ppd);
}

}  // namespace kestrel

#pragma GCC diagnostic pop
