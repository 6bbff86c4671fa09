// The queue's PPD defaults: its Default keywords laid over the built-in values,
// and the widest custom page as max_width.
// libcups marks its PPD functions deprecated; this is the one file that uses
// them, so the warning is silenced here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "core/setting_types.h"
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
  const ppd_attr_t* attr = ppdFindAttr(ppd, "DefaultPageSize", nullptr);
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

void read_setting(ppd_file_t* ppd, const char* keyword, int16_t& field, const JobContext& job) {
  field = low16(pdd_find_int(ppd, keyword, field, job));
}

struct SideKeyword {
  const char* keyword;
  TrimSide side;
};

// The side keywords in lookup order.
constexpr SideKeyword kSideKeywords[] = {
    {"DefaultSavePaperLeft", TrimSide::Left},
    {"DefaultSavePaperRight", TrimSide::Right},
    {"DefaultSavePaperUp", TrimSide::Top},
    {"DefaultSavePaperDown", TrimSide::Bottom},
};

// A side keyword sets its side's bit for any value but 0, as the job options
// do, so that a value such as 2 or -1 cannot reach the other sides' bits. A
// whole mask above 0 then replaces the sides.
void read_trim_mask(DocSettings& doc, ppd_file_t* ppd, const JobContext& job) {
  int32_t mask = 0;
  for (const SideKeyword& side : kSideKeywords)
    if (pdd_find_int(ppd, side.keyword, 0, job) != 0) mask |= MaskBit(side.side);
  const int32_t whole = pdd_find_int(ppd, "DefaultSavePaper", 0, job);
  doc.SavePaper = low16(whole > 0 ? whole : mask);
}

// The Default keywords in lookup order; the log shows them in this order.
void read_defaults(DocSettings& doc, ppd_file_t* ppd, const JobContext& job) {
  read_setting(ppd, "DefaultDarkness", doc.darkness, job);
  doc.speed = low16(pdd_find_int(ppd, "DefaultPrintSpeed", doc.speed * 10, job));
  doc.speed = low16(doc.speed / 10);
  read_setting(ppd, "DefaultHorizontal", doc.horizontal, job);
  read_setting(ppd, "DefaultVertical", doc.vertical, job);
  read_setting(ppd, "DefaultMediaType", doc.mediaType, job);
  read_setting(ppd, "DefaultPrintMode", doc.mode, job);
  read_setting(ppd, "DefaultRotate", doc.rotate, job);
  read_setting(ppd, "DefaultImgMirror", doc.MirrorImage, job);
  read_setting(ppd, "DefaultImgNegative", doc.NegativeImage, job);
  read_setting(ppd, "DefaultFeed", doc.feed, job);
  read_setting(ppd, "DefaultGapHeight", doc.gap_height, job);
  read_setting(ppd, "DefaultGapOffset", doc.gap_offset, job);
  read_trim_mask(doc, ppd, job);
  read_setting(ppd, "DefaultLabelLocate", doc.LabelLocate, job);
  read_setting(ppd, "DefaultFeedBefDoc", doc.FeedBefDoc, job);
  read_setting(ppd, "DefaultFeedAftDoc", doc.FeedAftDoc, job);
  read_setting(ppd, "DefaultFeedBefPage", doc.FeedBefPage, job);
  read_setting(ppd, "DefaultFeedAftPage", doc.FeedAftPage, job);
  read_setting(ppd, "DefaultCutter", doc.cutter, job);
  read_setting(ppd, "DefaultCashDrawer", doc.cash_drawer, job);
  read_setting(ppd, "DefaultBuzzer", doc.buzzer, job);
  read_setting(ppd, "DefaultPageFrontLogo", doc.page_front_logo, job);
  read_setting(ppd, "DefaultPageTailLogo", doc.page_tail_logo, job);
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
