/*
 * Converts the value of a vendor attribute between IPP, text and the settings field that keeps it,
 * with the option number as the common form. VendorNumber and VendorNumberOfText produce that
 * number, AddVendorValue and StoreVendorNumber consume it, and VendorNumberOf reads it back from
 * the settings. Both parsers go through the same two lookups, so a keyword or integer accepted as
 * text is also accepted from IPP.
 */
#include "printer_app/vendor_attributes.h"

#include <charconv>
#include <string_view>

namespace kestrel::app {

namespace {

// The number is the keyword's position, so reordering a list changes what is stored: "photo" is 4
// in kPrintModeKeywords.
std::optional<int> KeywordNumber(const VendorAttribute& attr, std::string_view keyword) {
  for (size_t i = 0; i < attr.keywords.size(); ++i)
    if (keyword == attr.keywords[i]) return static_cast<int>(i);
  return std::nullopt;
}

std::optional<int> IntegerNumber(const VendorAttribute& attr, int value) {
  for (const int supported : attr.integers)
    if (value == supported) return value;
  return std::nullopt;
}

}  // namespace

std::optional<int> VendorNumber(const VendorAttribute& attr, ipp_attribute_t* value) {
  if (value == nullptr || ippGetCount(value) != 1) return std::nullopt;
  const ipp_tag_t tag = ippGetValueTag(value);
  switch (attr.syntax) {
    case VendorSyntax::Keyword:
      // Checked first because ippGetString returns null for a value that is not a string, and a
      // string_view cannot be built from null.
      if (tag != IPP_TAG_KEYWORD) return std::nullopt;
      return KeywordNumber(attr, ippGetString(value, 0, nullptr));
    case VendorSyntax::Boolean:
      if (tag != IPP_TAG_BOOLEAN) return std::nullopt;
      return ippGetBoolean(value, 0) ? 1 : 0;
    case VendorSyntax::Integer:
      if (tag != IPP_TAG_INTEGER) return std::nullopt;
      return IntegerNumber(attr, ippGetInteger(value, 0));
  }
  return std::nullopt;
}

void AddVendorValue(ipp_t* ipp, const VendorAttribute& attr, const char* name, int number) {
  switch (attr.syntax) {
    case VendorSyntax::Keyword:
      // The number indexes the list directly, so it must be below the keyword count.
      ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, nullptr,
                   attr.keywords[static_cast<size_t>(number)]);
      return;
    case VendorSyntax::Boolean: ippAddBoolean(ipp, IPP_TAG_PRINTER, name, number != 0); return;
    case VendorSyntax::Integer:
      ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, number);
      return;
  }
}

int VendorNumberOf(const VendorAttribute& attr, const DocSettings& doc) {
  const Setting& setting = *attr.setting;
  const int value = doc.*setting.field;
  switch (attr.syntax) {
    case VendorSyntax::Keyword: {
      if (attr.keyword_of != nullptr) return attr.keyword_of(value);
      return value >= 0 && static_cast<size_t>(value) < attr.keywords.size() ? value : 0;
    }
    case VendorSyntax::Boolean:
      // One field can hold several sides, so only this row's bit counts.
      if (setting.store == Store::SideBit) return (value & MaskBit(setting.side)) != 0;
      return value != 0;
    // A stored feed of 7 is not in kFeedMillimetres and reads as 0.
    case VendorSyntax::Integer: return IntegerNumber(attr, value).value_or(0);
  }
  return 0;
}

void StoreVendorNumber(DocSettings& doc, const VendorAttribute& attr, int number) {
  StoreSetting(doc, *attr.setting, number);
}

std::optional<int> VendorNumberOfText(const VendorAttribute& attr, std::string_view text) {
  switch (attr.syntax) {
    case VendorSyntax::Keyword: return KeywordNumber(attr, text);
    case VendorSyntax::Boolean:
      if (text == "true") return 1;
      if (text == "false") return 0;
      return std::nullopt;
    case VendorSyntax::Integer: {
      int value = 0;
      const char* end = text.data() + text.size();
      const auto [stop, error] = std::from_chars(text.data(), end, value);
      // Parsing "10mm" stops after 10, short of the end, so it is refused; empty text gives an
      // error.
      if (error != std::errc{} || stop != end) return std::nullopt;
      return IntegerNumber(attr, value);
    }
  }
  return std::nullopt;
}

}  // namespace kestrel::app
