// The printer's own job attributes ("kestrel-..."): their IPP syntax, their
// values and the setting each one sets (a row of the settings table). The
// driver advertises them from this table, jobs are checked against it and
// their settings stored from it.
#pragma once

#include <cups/ipp.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/doc_settings.h"
#include "core/setting_types.h"
#include "settings/setting_table.h"

namespace kestrel::app {

enum class VendorSyntax { Keyword, Boolean, Integer };

struct VendorAttribute {
  const char* name;        // the job attribute; "<name>-default" and "<name>-supported" go with it
  const Setting* setting;  // what it sets; null when it only qualifies another
  VendorSyntax syntax;
  // Keyword i stands for the option value i; integers stand for themselves.
  std::span<const char* const> keywords;
  std::span<const int> integers;
  // For a keyword: the keyword's number for a setting's value, as the
  // printer reads the value (null: the value itself, else keyword 0).
  int (*keyword_of)(int32_t value);
};

// Indexes into kVendorAttributes.
enum VendorIndex : size_t {
  kAlignment,
  kPrintMode,
  kRotate,
  kMirror,
  kNegative,
  kLabelLocate,
  kFeedBeforeDocument,
  kFeedAfterDocument,
  kFeedBeforePage,
  kFeedAfterPage,
  kTrimTop,
  kTrimBottom,
  kTrimLeft,
  kTrimRight,
  kVendorCount
};

inline constexpr const char* kAlignmentKeywords[] = {"per-job", "per-label", "none"};
inline constexpr const char* kPrintModeKeywords[] = {"text", "bold-text", "graphics-fine",
                                                     "graphics-clustered", "photo"};
inline constexpr const char* kRotateKeywords[] = {"none", "half-turn", "quarter-turn-clockwise",
                                                  "quarter-turn-counter-clockwise"};
inline constexpr const char* kLabelLocateKeywords[] = {"once-per-job", "every-page"};
// The feeds the printer's PPD offers, in millimetres.
inline constexpr int kFeedMillimetres[] = {0, 3, 5, 10, 15, 20, 30, 50};

inline constexpr int HalftoneKeyword(int32_t mode) {
  return static_cast<int>(HalftoneModeOf(mode));
}
inline constexpr int RotationKeyword(int32_t rotate) {
  return static_cast<int>(RotationOf(rotate));
}
inline constexpr int LocateKeyword(int32_t locate) { return locate != 0 ? 1 : 0; }

inline constexpr std::array<VendorAttribute, kVendorCount> kVendorAttributes = {{
    {"kestrel-alignment", nullptr, VendorSyntax::Keyword, kAlignmentKeywords, {}, nullptr},
    {"kestrel-print-mode",
     &SettingOf("PrintMode"),
     VendorSyntax::Keyword,
     kPrintModeKeywords,
     {},
     HalftoneKeyword},
    {"kestrel-rotate",
     &SettingOf("Rotate"),
     VendorSyntax::Keyword,
     kRotateKeywords,
     {},
     RotationKeyword},
    {"kestrel-mirror", &SettingOf("ImgMirror"), VendorSyntax::Boolean, {}, {}, nullptr},
    {"kestrel-negative", &SettingOf("ImgNegative"), VendorSyntax::Boolean, {}, {}, nullptr},
    {"kestrel-label-locate",
     &SettingOf("LabelLocate"),
     VendorSyntax::Keyword,
     kLabelLocateKeywords,
     {},
     LocateKeyword},
    {"kestrel-feed-before-document",
     &SettingOf("FeedBefDoc"),
     VendorSyntax::Integer,
     {},
     kFeedMillimetres,
     nullptr},
    {"kestrel-feed-after-document",
     &SettingOf("FeedAftDoc"),
     VendorSyntax::Integer,
     {},
     kFeedMillimetres,
     nullptr},
    {"kestrel-feed-before-page",
     &SettingOf("FeedBefPage"),
     VendorSyntax::Integer,
     {},
     kFeedMillimetres,
     nullptr},
    {"kestrel-feed-after-page",
     &SettingOf("FeedAftPage"),
     VendorSyntax::Integer,
     {},
     kFeedMillimetres,
     nullptr},
    {"kestrel-trim-top", &SettingOf("SavePaperUp"), VendorSyntax::Boolean, {}, {}, nullptr},
    {"kestrel-trim-bottom", &SettingOf("SavePaperDown"), VendorSyntax::Boolean, {}, {}, nullptr},
    {"kestrel-trim-left", &SettingOf("SavePaperLeft"), VendorSyntax::Boolean, {}, {}, nullptr},
    {"kestrel-trim-right", &SettingOf("SavePaperRight"), VendorSyntax::Boolean, {}, {}, nullptr},
}};

// The option number of one IPP value of `attr`, or nothing when the value
// is not among its supported ones (or not of its syntax).
std::optional<int> VendorNumber(const VendorAttribute& attr, ipp_attribute_t* value);
// And back: adds `name` (the attribute or its "-default") with the IPP value
// of the option number `number` (one of the supported ones) to `ipp`.
void AddVendorValue(ipp_t* ipp, const VendorAttribute& attr, const char* name, int number);

// The option number `doc` holds for `attr` (a row with a setting), as the
// printer reads the setting: a keyword's number by keyword_of; a boolean as
// not 0 (a trim side as its bit); an integer when supported, else 0.
int VendorNumberOf(const VendorAttribute& attr, const DocSettings& doc);
// And back: stores the option number `number` into its setting, as the job
// option of that setting would.
void StoreVendorNumber(DocSettings& doc, const VendorAttribute& attr, int number);

// The option number of a value of `attr` written as text ("photo", "10",
// "true"), or nothing when the text is not one of its supported values.
std::optional<int> VendorNumberOfText(const VendorAttribute& attr, std::string_view text);

}  // namespace kestrel::app
