/*
 * Compares a job's attributes with the printer's "-supported" attributes and words the messages
 * about values that are refused or ignored. FindUnsupported stops at the first value that fails,
 * and passes media-col to CheckMediaCol because its members are checked one by one. Printer
 * attributes are found through a sorted index and collection members through a visiting copy,
 * neither of which moves an ipp_t's current pointer, so threads can search the same attributes at
 * once. IgnoredValuesMessage stands apart from these checks and describes what a job prints with
 * instead.
 */
#include "printer_app/validation.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "printer_app/vendor_attributes.h"

namespace kestrel::app {

namespace {

std::string ValueText(ipp_attribute_t* value) {
  char text[256];
  ippAttributeString(value, text, sizeof text);
  return text;
}

// Null when the printer lists no supported values for the name; ValueSupported and SizeSupported
// then both refuse the job's value.
ipp_attribute_t* SupportedOf(const PrinterAttributes& printer, std::string_view name) {
  return printer.Find(std::string(name) + "-supported");
}

// ippCopyAttributes walks the attributes without their current pointer: the
// callbacks see every attribute and copy none.
template <typename Visit>
void VisitWithoutCursor(ipp_t* ipp, Visit& visit) {
  if (ipp == nullptr) return;
  ippCopyAttributes(
      ipp, ipp, 0,
      [](void* context, ipp_t*, ipp_attribute_t* attr) -> int {
        (*static_cast<Visit*>(context))(attr);
        // Zero tells CUPS to leave the attribute out of the copy. Any other answer would add
        // attributes to the very ipp_t being walked, since it is source and destination at once.
        return 0;
      },
      &visit);
}

bool IsInteger(ipp_tag_t tag) { return tag == IPP_TAG_INTEGER || tag == IPP_TAG_RANGE; }

// Null for a missing member as well as for one of another type, because CUPS gives a null
// attribute the tag IPP_TAG_ZERO. A size given as a range is therefore refused.
ipp_attribute_t* IntegerMember(ipp_t* col, std::string_view name) {
  ipp_attribute_t* member = FindWithoutCursor(col, name);
  return ippGetValueTag(member) == IPP_TAG_INTEGER ? member : nullptr;
}

// Whether one media-size collection lies within one of media-size-supported.
bool SizeSupported(ipp_t* size, ipp_attribute_t* supported) {
  ipp_attribute_t* x = IntegerMember(size, "x-dimension");
  ipp_attribute_t* y = IntegerMember(size, "y-dimension");
  if (x == nullptr || y == nullptr || ippGetCount(x) != 1 || ippGetCount(y) != 1) return false;
  for (int i = 0; i < ippGetCount(supported); ++i) {
    ipp_t* entry = ippGetCollection(supported, i);
    // Both dimensions must fit the same entry. With 5000 x 3000 and 8000 x 6000 supported, 5000 x
    // 6000 fails although each number occurs somewhere. An entry's dimension may be a range, and
    // 5750 lies within 1000-8000.
    if (ippContainsInteger(FindWithoutCursor(entry, "x-dimension"), ippGetInteger(x, 0)) &&
        ippContainsInteger(FindWithoutCursor(entry, "y-dimension"), ippGetInteger(y, 0)))
      return true;
  }
  return false;
}

// The media-col members that select something, each checked against the
// printer's supported values.
std::optional<Unsupported> CheckMediaCol(ipp_attribute_t* media_col,
                                         const PrinterAttributes& printer) {
  if (ippGetCount(media_col) != 1 || ippGetValueTag(media_col) != IPP_TAG_BEGIN_COLLECTION)
    return Unsupported{"media-col", ValueText(media_col)};
  ipp_t* col = ippGetCollection(media_col, 0);
  if (ipp_attribute_t* size = FindWithoutCursor(col, "media-size")) {
    if (ippGetCount(size) != 1 || ippGetValueTag(size) != IPP_TAG_BEGIN_COLLECTION ||
        !SizeSupported(ippGetCollection(size, 0), SupportedOf(printer, "media-size")))
      return Unsupported{"media-col/media-size", ValueText(size)};
  }
  // Pairs a member with the printer attribute that lists its values, as the two names can differ:
  // media-size-name is looked up in media-supported. A member the job leaves out passes, but one
  // the printer has no list for is refused.
  static constexpr struct {
    const char* member;
    const char* supported;
  } kMembers[] = {
      {"media-size-name", "media"},
      {"media-tracking", "media-tracking"},
      {"media-left-offset", "media-left-offset"},
      {"media-top-offset", "media-top-offset"},
      {"media-type", "media-type"},
      {"media-source", "media-source"},
  };
  for (const auto& m : kMembers) {
    ipp_attribute_t* member = FindWithoutCursor(col, m.member);
    if (member != nullptr && !ValueSupported(member, SupportedOf(printer, m.supported)))
      return Unsupported{std::string("media-col/") + m.member, ValueText(member)};
  }
  // The printer keeps its own margins, but PAPPL reads no media-col whose
  // margin is not one integer, and would print on the default media.
  for (const char* margin :
       {"media-bottom-margin", "media-left-margin", "media-right-margin", "media-top-margin"}) {
    // Only the form of a margin is checked, not its value: the integer 500 passes whatever the
    // printer supports, while two integers or a range are refused.
    ipp_attribute_t* member = FindWithoutCursor(col, margin);
    if (member != nullptr &&
        (ippGetCount(member) != 1 || ippGetValueTag(member) != IPP_TAG_INTEGER))
      return Unsupported{std::string("media-col/") + margin, ValueText(member)};
  }
  return std::nullopt;
}

// A positive size in hundredths of a millimetre as millimetres, without
// trailing zeros: 8000 gives 80, 5750 gives 57.5.
std::string MillimetreText(int hundredths) {
  std::string text = std::to_string(hundredths / 100);
  if (const int rest = hundredths % 100; rest != 0) {
    // The two digits keep a leading zero: 5705 gives 57 and a rest of 5, so 57.05 and not 57.5.
    // One pop_back is enough, since a rest other than zero ends in at most one zero.
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%02d", rest);
    text += fraction;
    if (text.back() == '0') text.pop_back();
  }
  return text;
}

const char* TrackingKeyword(pappl_media_tracking_t tracking) {
  switch (tracking) {
    case PAPPL_MEDIA_TRACKING_CONTINUOUS: return "continuous";
    case PAPPL_MEDIA_TRACKING_GAP: return "gap";
    case PAPPL_MEDIA_TRACKING_MARK: return "mark";
    default: return "web";
  }
}

const char* ColorModeKeyword(pappl_color_mode_t mode) {
  switch (mode) {
    case PAPPL_COLOR_MODE_AUTO: return "auto";
    case PAPPL_COLOR_MODE_AUTO_MONOCHROME: return "auto-monochrome";
    case PAPPL_COLOR_MODE_BI_LEVEL: return "bi-level";
    case PAPPL_COLOR_MODE_COLOR: return "color";
    case PAPPL_COLOR_MODE_PROCESS_MONOCHROME: return "process-monochrome";
    default: return "monochrome";
  }
}

const char* ContentKeyword(pappl_content_t content) {
  switch (content) {
    case PAPPL_CONTENT_GRAPHIC: return "graphic";
    case PAPPL_CONTENT_PHOTO: return "photo";
    case PAPPL_CONTENT_TEXT: return "text";
    case PAPPL_CONTENT_TEXT_AND_GRAPHIC: return "text-and-graphic";
    default: return "auto";
  }
}

// What the job prints with in place of the ignored attribute `name`.
std::string UsedInstead(std::string_view name, const pappl_pr_options_t& options) {
  // Both names read the same options.media, so the text shows the media in use whichever of them
  // was ignored. A continuous size of 8000 by 5750 reads "(80 x 57.5 mm, continuous)" after its
  // name.
  if (name == "media" || name == "media-col") {
    const pappl_media_col_t& m = options.media;
    return "printed on " + std::string(m.size_name) + " (" + MillimetreText(m.size_width) + " x " +
           MillimetreText(m.size_length) + " mm, " + TrackingKeyword(m.tracking) + ")";
  }
  if (name == "print-color-mode")
    return std::string("printed ") + ColorModeKeyword(options.print_color_mode);
  if (name == "print-content-optimize")
    return std::string("printed as ") + ContentKeyword(options.print_content_optimize);
  if (name == "printer-resolution")
    return "printed at " + std::to_string(options.printer_resolution[0]) + "x" +
           std::to_string(options.printer_resolution[1]) + "dpi";
  return "ignored";
}

}  // namespace

ipp_attribute_t* FindWithoutCursor(ipp_t* ipp, std::string_view name) {
  ipp_attribute_t* found = nullptr;
  auto visit = [&](ipp_attribute_t* attr) {
    const char* attr_name = ippGetName(attr);
    // The visit can't be stopped early, so the test for null keeps the first match when a name
    // comes twice. Attributes without a name, which separate groups, are passed over. The
    // comparison heeds upper and lower case.
    if (found == nullptr && attr_name != nullptr && name == attr_name) found = attr;
  };
  VisitWithoutCursor(ipp, visit);
  return found;
}

// The index stores pointers to the attributes inside `attrs` and does not own them, so `attrs`
// must outlive it and must not lose attributes meanwhile. A null `attrs` gives an empty index.
PrinterAttributes::PrinterAttributes(ipp_t* attrs) {
  auto visit = [&](ipp_attribute_t* attr) {
    if (const char* name = ippGetName(attr)) by_name_.emplace_back(name, attr);
  };
  VisitWithoutCursor(attrs, visit);
  // Of two attributes of one name the first stands, as for a search.
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

ipp_attribute_t* PrinterAttributes::Find(std::string_view name) const {
  // Relies on the constructor's sort. For a missing name lower_bound lands on the next greater one
  // or the end, hence the second comparison before the entry is used.
  const auto it =
      std::lower_bound(by_name_.begin(), by_name_.end(), name,
                       [](const auto& entry, std::string_view key) { return entry.first < key; });
  return it != by_name_.end() && it->first == name ? it->second : nullptr;
}

// The type of the supported attribute decides how the value is compared, and a value of another
// type fails even if it would read the same. An attribute with several values fails too, since
// each setting checked here takes one.
bool ValueSupported(ipp_attribute_t* value, ipp_attribute_t* supported) {
  if (value == nullptr || supported == nullptr || ippGetCount(value) != 1) return false;
  const ipp_tag_t tag = ippGetValueTag(value);
  const ipp_tag_t supported_tag = ippGetValueTag(supported);
  switch (supported_tag) {
    case IPP_TAG_BOOLEAN:
      // False is accepted whatever the printer says, as it asks for nothing; true needs a
      // supported value of true.
      return tag == IPP_TAG_BOOLEAN && (!ippGetBoolean(value, 0) || ippGetBoolean(supported, 0));
    case IPP_TAG_INTEGER:
    case IPP_TAG_RANGE:
      // The printer may list integers or a range, but the job must name one integer: 30 passes
      // against 0-100, while the range 20-30 does not.
      return tag == IPP_TAG_INTEGER && IsInteger(supported_tag) &&
             ippContainsInteger(supported, ippGetInteger(value, 0));
    case IPP_TAG_ENUM:
      return tag == IPP_TAG_ENUM && ippContainsInteger(supported, ippGetInteger(value, 0));
    case IPP_TAG_KEYWORD:
      // A media name may also come as a name.
      return (tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME) &&
             ippContainsString(supported, ippGetString(value, 0, nullptr));
    default: return false;
  }
}

std::optional<Unsupported> FindUnsupported(ipp_t* job, ipp_t* printer) {
  return FindUnsupported(
      [](void* data, const char* name) {
        // IPP_TAG_ZERO matches an attribute of whatever type, so one sent with the wrong type is
        // found and refused rather than taken as missing. This search moves the job's current
        // pointer.
        return ippFindAttribute(static_cast<ipp_t*>(data), name, IPP_TAG_ZERO);
      },
      job, PrinterAttributes(printer));
}

std::optional<Unsupported> FindUnsupported(FindJobAttribute job, void* job_data,
                                           const PrinterAttributes& printer) {
  for (const VendorAttribute& attr : kVendorAttributes) {
    ipp_attribute_t* value = job(job_data, attr.name);
    if (value != nullptr && !ValueSupported(value, SupportedOf(printer, attr.name)))
      return Unsupported{attr.name, ValueText(value)};
  }
  for (const char* name : {"media", "print-rendering-intent"}) {
    ipp_attribute_t* value = job(job_data, name);
    if (value != nullptr && !ValueSupported(value, SupportedOf(printer, name)))
      return Unsupported{name, ValueText(value)};
  }
  if (ipp_attribute_t* media_col = job(job_data, "media-col")) {
    if (auto unsupported = CheckMediaCol(media_col, printer)) return unsupported;
  }
  // The printer's own defaults are checked last, so a fault in the job's values is reported first.
  // They are checked even where the job gives a value, and the result carries the "-default" name
  // to show that the value came from the printer.
  for (const VendorAttribute& attr : kVendorAttributes) {
    const std::string default_name = std::string(attr.name) + "-default";
    ipp_attribute_t* value = printer.Find(default_name);
    if (value != nullptr && !ValueSupported(value, SupportedOf(printer, attr.name)))
      return Unsupported{default_name, ValueText(value)};
  }
  return std::nullopt;
}

// Empty when nothing was ignored, which ReportIgnoredValues takes as nothing to say. Otherwise
// there is one sentence per attribute, such as "Unsupported print-color-mode value color, printed
// monochrome." The walk uses the current pointer of `ignored`, so no other thread may walk it
// meanwhile.
std::string IgnoredValuesMessage(ipp_t* ignored, const pappl_pr_options_t& options) {
  std::string message;
  for (ipp_attribute_t* attr = ippFirstAttribute(ignored); attr != nullptr;
       attr = ippNextAttribute(ignored)) {
    const char* name = ippGetName(attr);
    if (name == nullptr) continue;
    if (!message.empty()) message += " ";
    message += "Unsupported " + std::string(name) + " value " + ValueText(attr) + ", " +
               UsedInstead(name, options) + ".";
  }
  return message;
}

}  // namespace kestrel::app
