// The job's settings: built-in values, then the PPD defaults, then the job's
// own options, each layer over the one before.
#include <array>
#include <cstring>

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
  int16_t bit;           // SideBit only
};

constexpr std::array<Keyword, 28> kKeywords = {{
    {"Darkness", Store::Number, &DocSettings::darkness, nullptr, 0},
    {"PrintSpeed", Store::Speed, &DocSettings::speed, "speed", 0},
    {"Horizontal", Store::Number, &DocSettings::horizontal, nullptr, 0},
    {"Vertical", Store::Number, &DocSettings::vertical, nullptr, 0},
    {"MediaType", Store::Number, &DocSettings::mediaType, "mediaType", 0},
    {"PrintMode", Store::Number, &DocSettings::mode, "mode", 0},
    {"Rotate", Store::Number, &DocSettings::rotate, "rotate", 0},
    {"ImgMirror", Store::Number, &DocSettings::MirrorImage, "MirrorImage", 0},
    {"ImgNegative", Store::Number, &DocSettings::NegativeImage, "NegativeImage", 0},
    {"Feed", Store::Number, &DocSettings::feed, "feed", 0},
    {"GapHeight", Store::Number, &DocSettings::gap_height, "gap_height", 0},
    {"GapOffset", Store::Number, &DocSettings::gap_offset, "gap_offset", 0},
    {"LabelLocate", Store::Number, &DocSettings::LabelLocate, "LabelLocate", 0},
    {"FeedBefDoc", Store::Number, &DocSettings::FeedBefDoc, "FeedBefDoc", 0},
    {"FeedAftDoc", Store::Number, &DocSettings::FeedAftDoc, "FeedAftDoc", 0},
    {"FeedBefPage", Store::Number, &DocSettings::FeedBefPage, "FeedBefPage", 0},
    {"FeedAftPage", Store::Number, &DocSettings::FeedAftPage, "FeedAftPage", 0},
    {"Cutter", Store::Number, &DocSettings::cutter, "cutter", 0},
    {"CashDrawer", Store::Number, &DocSettings::cash_drawer, "cash_drawer", 0},
    {"Buzzer", Store::Number, &DocSettings::buzzer, "buzzer", 0},
    {"PageFrontLogo", Store::Number, &DocSettings::page_front_logo, "page_front_logo", 0},
    {"PageTailLogo", Store::Number, &DocSettings::page_tail_logo, "page_tail_logo", 0},
    {"SavePaper", Store::Number, &DocSettings::SavePaper, "SavePaper", 0},
    {"SavePaperLeft", Store::SideBit, &DocSettings::SavePaper, "SavePaperLeft", 8},
    {"SavePaperRight", Store::SideBit, &DocSettings::SavePaper, "SavePaperRight", 4},
    {"SavePaperUp", Store::SideBit, &DocSettings::SavePaper, "SavePaperUp", 1},
    {"SavePaperDown", Store::SideBit, &DocSettings::SavePaper, "SavePaperDown", 2},
    {"PageSize", Store::PageSize, nullptr, nullptr, 0},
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
    field = low16(number != 0 ? (field | key.bit) : (field & ~key.bit));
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
