// Page size values: "Custom.<w>x<h><unit>" and "w<points>h<points>", turned
// into the job's paper size in whole millimetres.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "settings/settings.h"

namespace kestrel {

namespace {

constexpr int16_t kMinimumMm = 11;

struct Unit {
  const char* text;  // searched for anywhere in the value
  const char* name;  // as the log shows it
  float factor;      // millimetres per unit
};

// Searched in this order; the first text found in the value decides.
constexpr Unit kUnits[] = {
    {"mm", "mm", 1.0f},   {"pt", "pt", static_cast<float>(25.4 / 72.0)},
    {"cm", "cm", 10.0f},  {"in", "in", 25.4f},
    {"ft", "ft", 304.8f},
};
constexpr Unit kJobDefaultUnit = {"", "pt", static_cast<float>(25.4 / 72.0)};
constexpr Unit kPpdDefaultUnit = {"", "m", 1000.0f};

Unit find_unit(const char* value, PageSizeSource source) {
  for (const Unit& unit : kUnits) {
    if (std::strstr(value, unit.text) != nullptr) return unit;
  }
  return source == PageSizeSource::JobOption ? kJobDefaultUnit : kPpdDefaultUnit;
}

// Reads "Custom.%fx%f"; what cannot be read stays 0. strtof is used for its
// defined result on out-of-range text (infinity, not undefined behaviour).
void read_custom_numbers(const char* value, float& width, float& height) {
  constexpr char kPrefix[] = "Custom.";
  if (std::strncmp(value, kPrefix, sizeof kPrefix - 1) != 0) return;
  char* end = nullptr;
  width = std::strtof(value + sizeof kPrefix - 1, &end);
  if (*end != 'x') return;
  height = std::strtof(end + 1, &end);
}

// Reads "w%dh%d"; what cannot be read stays 0.
void read_named_numbers(const char* value, int32_t& width, int32_t& height) {
  if (value[0] != 'w') return;
  const char* end = nullptr;
  width = read_int(value + 1, &end);
  if (end == value + 1 || *end != 'h') return;
  height = read_int(end + 1);
}

// Widens, adds 0.5 and truncates toward zero.
int32_t round_mm(double mm) { return float_to_int32(mm + 0.5); }

// A paper below 1 mm cannot be fitted to, and one beyond 16 bits would wrap
// into a made-up size: such a result leaves the earlier size in place.
void store_if_printable(DocSettings& doc, int32_t width, int32_t height) {
  constexpr int32_t kMax = std::numeric_limits<int16_t>::max();
  if (width < 1 || height < 1 || width > kMax || height > kMax) return;
  doc.width_mm = low16(width);
  doc.height_mm = low16(height);
}

}  // namespace

void SetJobCustomSize(DocSettings& doc, float width, float height) {
  float scale = 1.0f;
  if (float_to_int32(width) > doc.max_width && width != 0.0f) {
    scale = static_cast<float>(doc.max_width) / width;
  }
  doc.width_mm = low16(round_mm(width * scale));
  doc.height_mm = low16(round_mm(height * scale));
  if (doc.height_mm <= kMinimumMm) doc.height_mm = kMinimumMm;
  if (doc.width_mm <= kMinimumMm) doc.width_mm = kMinimumMm;
}

namespace {

void parse_custom(DocSettings& doc, const char* value, PageSizeSource source,
                  const JobContext& job) {
  float width = 0.0f;
  float height = 0.0f;
  read_custom_numbers(value, width, height);
  WriteLog(job, "(src:wxh)|%f|%f|", static_cast<double>(width), static_cast<double>(height));

  const Unit unit = find_unit(value, source);
  width *= unit.factor;
  height *= unit.factor;
  WriteLog(job, "(%s:wxh)|%f|%f|", unit.name, static_cast<double>(width),
           static_cast<double>(height));

  if (source == PageSizeSource::JobOption) {
    SetJobCustomSize(doc, width, height);
  } else {
    store_if_printable(doc, round_mm(width), round_mm(height));
  }
}

void parse_named(DocSettings& doc, const char* value) {
  int32_t width = 0;
  int32_t height = 0;
  read_named_numbers(value, width, height);
  store_if_printable(doc, round_mm(width * kMmPerPoint), round_mm(height * kMmPerPoint));
}

}  // namespace

void parse_page_size(DocSettings& doc, const char* value, PageSizeSource source,
                     const JobContext& job) {
  if (value == nullptr) value = "";
  if (std::strstr(value, "Custom") != nullptr) {
    parse_custom(doc, value, source, job);
  } else {
    parse_named(doc, value);
  }
  WriteLog(job, "(wxh)|%d|%d|", doc.width_mm, doc.height_mm);
}

}  // namespace kestrel
