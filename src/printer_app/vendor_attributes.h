// The printer's own job attributes ("kestrel-..."): their IPP syntax, their
// values and the job option each one sets. The driver advertises them from
// this table, jobs are checked against it and their options written from it.
#pragma once

#include <cups/ipp.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kestrel::app {

enum class VendorSyntax { Keyword, Boolean, Integer };

struct VendorAttribute {
  const char* name;    // the job attribute; "<name>-default" and "<name>-supported" go with it
  const char* option;  // the job option it sets; null when it only qualifies another
  VendorSyntax syntax;
  // Keyword i stands for the option value i; integers stand for themselves.
  std::span<const char* const> keywords;
  std::span<const int> integers;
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

inline constexpr std::array<VendorAttribute, kVendorCount> kVendorAttributes = {{
    {"kestrel-alignment", nullptr, VendorSyntax::Keyword, kAlignmentKeywords, {}},
    {"kestrel-print-mode", "PrintMode", VendorSyntax::Keyword, kPrintModeKeywords, {}},
    {"kestrel-rotate", "Rotate", VendorSyntax::Keyword, kRotateKeywords, {}},
    {"kestrel-mirror", "ImgMirror", VendorSyntax::Boolean, {}, {}},
    {"kestrel-negative", "ImgNegative", VendorSyntax::Boolean, {}, {}},
    {"kestrel-label-locate", "LabelLocate", VendorSyntax::Keyword, kLabelLocateKeywords, {}},
    {"kestrel-feed-before-document", "FeedBefDoc", VendorSyntax::Integer, {}, kFeedMillimetres},
    {"kestrel-feed-after-document", "FeedAftDoc", VendorSyntax::Integer, {}, kFeedMillimetres},
    {"kestrel-feed-before-page", "FeedBefPage", VendorSyntax::Integer, {}, kFeedMillimetres},
    {"kestrel-feed-after-page", "FeedAftPage", VendorSyntax::Integer, {}, kFeedMillimetres},
    {"kestrel-trim-top", "SavePaperUp", VendorSyntax::Boolean, {}, {}},
    {"kestrel-trim-bottom", "SavePaperDown", VendorSyntax::Boolean, {}, {}},
    {"kestrel-trim-left", "SavePaperLeft", VendorSyntax::Boolean, {}, {}},
    {"kestrel-trim-right", "SavePaperRight", VendorSyntax::Boolean, {}, {}},
}};

// The option number of one IPP value of `attr`, or nothing when the value
// is not among its supported ones (or not of its syntax).
std::optional<int> VendorNumber(const VendorAttribute& attr, ipp_attribute_t* value);

// The option number of a value of `attr` written as text ("photo", "10",
// "true"), or nothing when the text is not one of its supported values.
std::optional<int> VendorNumberOfText(const VendorAttribute& attr, std::string_view text);

}  // namespace kestrel::app
