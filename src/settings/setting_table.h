// Every setting a job option or a PPD Default keyword sets, one row each: the
// job option's name, the PPD keyword, the field it fills and how. The job
// options (job_options.cpp), the PPD defaults (ppd_defaults.cpp) and the
// printer application's IPP attributes all walk this table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/doc_settings.h"
#include "core/setting_types.h"

namespace kestrel {

enum class Store : uint8_t {
  Number,     // the number, narrowed
  Speed,      // the number divided by 10, narrowed
  SideBit,    // one side's bit of the trim mask, set for any number but 0
  WholeMask,  // the trim mask as a whole (from the PPD only when above 0)
  PageSize,   // the value goes to the page size conversion
};

struct Setting {
  const char* option;       // the job option
  const char* ppd_keyword;  // the PPD's default of it
  Store store;
  int16_t DocSettings::* field;  // null for PageSize
  // The name the log shows after "doc->": a job option's line "doc-><name> =
  // %d" after storing, when `logged`.
  const char* log_name;
  bool logged;
  TrimSide side;  // SideBit only
};

// In the order the PPD's keywords are looked up (and its "ppdfile" lines
// logged); the PPD's page size is read before the others, with max_width.
inline constexpr std::array<Setting, 28> kSettings = {{
    {"Darkness", "DefaultDarkness", Store::Number, &DocSettings::darkness, "darkness", false, {}},
    {"PrintSpeed", "DefaultPrintSpeed", Store::Speed, &DocSettings::speed, "speed", true, {}},
    {"Horizontal",
     "DefaultHorizontal",
     Store::Number,
     &DocSettings::horizontal,
     "horizontal",
     false,
     {}},
    {"Vertical", "DefaultVertical", Store::Number, &DocSettings::vertical, "vertical", false, {}},
    {"MediaType",
     "DefaultMediaType",
     Store::Number,
     &DocSettings::mediaType,
     "mediaType",
     true,
     {}},
    {"PrintMode", "DefaultPrintMode", Store::Number, &DocSettings::mode, "mode", true, {}},
    {"Rotate", "DefaultRotate", Store::Number, &DocSettings::rotate, "rotate", true, {}},
    {"ImgMirror",
     "DefaultImgMirror",
     Store::Number,
     &DocSettings::MirrorImage,
     "MirrorImage",
     true,
     {}},
    {"ImgNegative",
     "DefaultImgNegative",
     Store::Number,
     &DocSettings::NegativeImage,
     "NegativeImage",
     true,
     {}},
    {"Feed", "DefaultFeed", Store::Number, &DocSettings::feed, "feed", true, {}},
    {"GapHeight",
     "DefaultGapHeight",
     Store::Number,
     &DocSettings::gap_height,
     "gap_height",
     true,
     {}},
    {"GapOffset",
     "DefaultGapOffset",
     Store::Number,
     &DocSettings::gap_offset,
     "gap_offset",
     true,
     {}},
    {"SavePaperLeft", "DefaultSavePaperLeft", Store::SideBit, &DocSettings::SavePaper,
     "SavePaperLeft", true, TrimSide::Left},
    {"SavePaperRight", "DefaultSavePaperRight", Store::SideBit, &DocSettings::SavePaper,
     "SavePaperRight", true, TrimSide::Right},
    {"SavePaperUp", "DefaultSavePaperUp", Store::SideBit, &DocSettings::SavePaper, "SavePaperUp",
     true, TrimSide::Top},
    {"SavePaperDown", "DefaultSavePaperDown", Store::SideBit, &DocSettings::SavePaper,
     "SavePaperDown", true, TrimSide::Bottom},
    {"SavePaper",
     "DefaultSavePaper",
     Store::WholeMask,
     &DocSettings::SavePaper,
     "SavePaper",
     true,
     {}},
    {"LabelLocate",
     "DefaultLabelLocate",
     Store::Number,
     &DocSettings::LabelLocate,
     "LabelLocate",
     true,
     {}},
    {"FeedBefDoc",
     "DefaultFeedBefDoc",
     Store::Number,
     &DocSettings::FeedBefDoc,
     "FeedBefDoc",
     true,
     {}},
    {"FeedAftDoc",
     "DefaultFeedAftDoc",
     Store::Number,
     &DocSettings::FeedAftDoc,
     "FeedAftDoc",
     true,
     {}},
    {"FeedBefPage",
     "DefaultFeedBefPage",
     Store::Number,
     &DocSettings::FeedBefPage,
     "FeedBefPage",
     true,
     {}},
    {"FeedAftPage",
     "DefaultFeedAftPage",
     Store::Number,
     &DocSettings::FeedAftPage,
     "FeedAftPage",
     true,
     {}},
    {"Cutter", "DefaultCutter", Store::Number, &DocSettings::cutter, "cutter", true, {}},
    {"CashDrawer",
     "DefaultCashDrawer",
     Store::Number,
     &DocSettings::cash_drawer,
     "cash_drawer",
     true,
     {}},
    {"Buzzer", "DefaultBuzzer", Store::Number, &DocSettings::buzzer, "buzzer", true, {}},
    {"PageFrontLogo",
     "DefaultPageFrontLogo",
     Store::Number,
     &DocSettings::page_front_logo,
     "page_front_logo",
     true,
     {}},
    {"PageTailLogo",
     "DefaultPageTailLogo",
     Store::Number,
     &DocSettings::page_tail_logo,
     "page_tail_logo",
     true,
     {}},
    {"PageSize", "DefaultPageSize", Store::PageSize, nullptr, nullptr, false, {}},
}};

// Every field of the record, in record order, by the name the log shows
// after "doc->".
struct RecordField {
  const char* name;
  int16_t DocSettings::* member;
};
inline constexpr RecordField kRecordFields[] = {
    {"speed", &DocSettings::speed},
    {"darkness", &DocSettings::darkness},
    {"mediaType", &DocSettings::mediaType},
    {"max_width", &DocSettings::max_width},
    {"width_mm", &DocSettings::width_mm},
    {"height_mm", &DocSettings::height_mm},
    {"rotate", &DocSettings::rotate},
    {"MirrorImage", &DocSettings::MirrorImage},
    {"NegativeImage", &DocSettings::NegativeImage},
    {"feed", &DocSettings::feed},
    {"gap_height", &DocSettings::gap_height},
    {"gap_offset", &DocSettings::gap_offset},
    {"horizontal", &DocSettings::horizontal},
    {"vertical", &DocSettings::vertical},
    {"mode", &DocSettings::mode},
    {"SavePaper", &DocSettings::SavePaper},
    {"LabelLocate", &DocSettings::LabelLocate},
    {"FeedBefDoc", &DocSettings::FeedBefDoc},
    {"FeedAftDoc", &DocSettings::FeedAftDoc},
    {"FeedBefPage", &DocSettings::FeedBefPage},
    {"FeedAftPage", &DocSettings::FeedAftPage},
    {"cutter", &DocSettings::cutter},
    {"cash_drawer", &DocSettings::cash_drawer},
    {"buzzer", &DocSettings::buzzer},
    {"page_front_logo", &DocSettings::page_front_logo},
    {"page_tail_logo", &DocSettings::page_tail_logo},
};
static_assert(std::size(kRecordFields) * sizeof(int16_t) == sizeof(DocSettings),
              "every field of DocSettings is listed");

// The row of the job option `option`; a name that is not in the table does
// not compile where a constant is asked for.
consteval const Setting& SettingOf(std::string_view option) {
  for (const Setting& setting : kSettings)
    if (option == setting.option) return setting;
  throw "no such setting";
}

// Stores the number of a Number, Speed, SideBit or WholeMask row as a job
// option does (a side's bit set for any number but 0, or cleared; the rest
// narrowed, the speed divided by 10 first).
void StoreSetting(DocSettings& doc, const Setting& setting, int32_t number);

}  // namespace kestrel
