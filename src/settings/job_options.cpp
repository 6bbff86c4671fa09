// The job's settings: built-in values, then the PPD defaults, then the job's
// own options, each layer over the one before.
#include <array>
#include <cstring>

#include "core/setting_types.h"
#include "settings/settings.h"

namespace kestrel {

namespace {

enum class Store {
  Number,    // the number, narrowed
  Speed,     // the number divided by 10, narrowed
  SideBit,   // one bit of the trim mask, set for any number but 0
  PageSize,  // the value goes to the page size conversion
};

struct Keyword {
  const char* option;
  Store store;
  int16_t DocSettings::* field;
  const char* log_name;  // "doc-><log_name> = %d" after storing; null: no line
  TrimSide side;         // SideBit only
};

constexpr std::array<Keyword, 28> kKeywords = {{
    {"Darkness", Store::Number, &DocSettings::darkness, nullptr, {}},
    {"PrintSpeed", Store::Speed, &DocSettings::speed, "speed", {}},
    {"Horizontal", Store::Number, &DocSettings::horizontal, nullptr, {}},
    {"Vertical", Store::Number, &DocSettings::vertical, nullptr, {}},
    {"MediaType", Store::Number, &DocSettings::mediaType, "mediaType", {}},
    {"PrintMode", Store::Number, &DocSettings::mode, "mode", {}},
    {"Rotate", Store::Number, &DocSettings::rotate, "rotate", {}},
    {"ImgMirror", Store::Number, &DocSettings::MirrorImage, "MirrorImage", {}},
    {"ImgNegative", Store::Number, &DocSettings::NegativeImage, "NegativeImage", {}},
    {"Feed", Store::Number, &DocSettings::feed, "feed", {}},
    {"GapHeight", Store::Number, &DocSettings::gap_height, "gap_height", {}},
    {"GapOffset", Store::Number, &DocSettings::gap_offset, "gap_offset", {}},
    {"LabelLocate", Store::Number, &DocSettings::LabelLocate, "LabelLocate", {}},
    {"FeedBefDoc", Store::Number, &DocSettings::FeedBefDoc, "FeedBefDoc", {}},
    {"FeedAftDoc", Store::Number, &DocSettings::FeedAftDoc, "FeedAftDoc", {}},
    {"FeedBefPage", Store::Number, &DocSettings::FeedBefPage, "FeedBefPage", {}},
    {"FeedAftPage", Store::Number, &DocSettings::FeedAftPage, "FeedAftPage", {}},
    {"Cutter", Store::Number, &DocSettings::cutter, "cutter", {}},
    {"CashDrawer", Store::Number, &DocSettings::cash_drawer, "cash_drawer", {}},
    {"Buzzer", Store::Number, &DocSettings::buzzer, "buzzer", {}},
    {"PageFrontLogo", Store::Number, &DocSettings::page_front_logo, "page_front_logo", {}},
    {"PageTailLogo", Store::Number, &DocSettings::page_tail_logo, "page_tail_logo", {}},
    {"SavePaper", Store::Number, &DocSettings::SavePaper, "SavePaper", {}},
    {"SavePaperLeft", Store::SideBit, &DocSettings::SavePaper, "SavePaperLeft", TrimSide::Left},
    {"SavePaperRight", Store::SideBit, &DocSettings::SavePaper, "SavePaperRight", TrimSide::Right},
    {"SavePaperUp", Store::SideBit, &DocSettings::SavePaper, "SavePaperUp", TrimSide::Top},
    {"SavePaperDown", Store::SideBit, &DocSettings::SavePaper, "SavePaperDown", TrimSide::Bottom},
    {"PageSize", Store::PageSize, nullptr, nullptr, {}},
}};

// The built-in values; max_width is left to the PPD.
void store_builtin_values(DocSettings& doc) {
  const int16_t max_width = doc.max_width;
  doc = BuiltinSettings();
  doc.max_width = max_width;
}

int find_keyword(const char* name) {
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    if (std::strcmp(name, kKeywords[i].option) == 0) return static_cast<int>(i);
  }
  return -1;
}

void apply_option(DocSettings& doc, const Keyword& key, const cups_option_t& option,
                  const JobContext& job) {
  if (key.store == Store::PageSize) {
    WriteLog(job, "996_PageSize=%s", option.name);
    WriteLog(job, "997_page_size=%s", option.value);
    parse_page_size(doc, option.value, PageSizeSource::JobOption, job);
    return;
  }
  const int32_t number = read_int(option.value);
  int16_t& field = doc.*key.field;
  if (key.store == Store::SideBit) {
    // The side test looks at the number as read, before any narrowing.
    WriteLog(job, "doc->%s = %d", key.log_name, number);
    const int32_t bit = MaskBit(key.side);
    field = low16(number != 0 ? (field | bit) : (field & ~bit));
    return;
  }
  field = low16(key.store == Store::Speed ? number / 10 : number);
  if (key.log_name != nullptr) WriteLog(job, "doc->%s = %d", key.log_name, field);
}

}  // namespace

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
  std::array<bool, kKeywords.size()> taken{};
  for (int i = 0; i < num_options; ++i) {
    const int k = find_keyword(options[i].name);
    if (k < 0 || taken[static_cast<size_t>(k)]) continue;
    taken[static_cast<size_t>(k)] = true;
    apply_option(doc, kKeywords[static_cast<size_t>(k)], options[i], job);
  }

  WriteLog(job, "doc->darkness = %d", doc.darkness);
  WriteLog(job, "doc->speed = %d", doc.speed);
}

}  // namespace kestrel
