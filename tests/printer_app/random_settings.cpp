/*
 * Builds the option text for given settings and draws random settings to feed it. The two
 * functions meet only in IppJobSettings: an optional that RandomSettings leaves unset adds nothing
 * to the string from OptionsFor. Both walk the vendor array by index, one against its own name
 * table, the other against kVendorAttributes.
 */
#include "printer_app/random_settings.h"

#include <algorithm>
#include <cstdio>

#include "printer_app/driver.h"

namespace kestrel::app {

std::string OptionsFor(const IppJobSettings& s) {
  std::string o;
  auto add = [&](const std::string& name, int value) {
    o += " " + name + "=" + std::to_string(value);
  };
  if (s.media_width && s.media_length && *s.media_width > 0 && *s.media_length > 0) {
    char size[64];
    // Sizes are in hundredths of a millimetre: 10005 by 2540 gives Custom.100.05x25.40mm, where
    // %02d keeps the zero in .05.
    std::snprintf(size, sizeof size, " PageSize=Custom.%d.%02dx%d.%02dmm", *s.media_width / 100,
                  *s.media_width % 100, *s.media_length / 100, *s.media_length % 100);
    o += size;
  }
  if (s.darkness_configured) {
    const int darkness = std::clamp(*s.darkness_configured + s.print_darkness, 0, 100);
    // Scales 0..100 to 1..8, rounding to nearest: 50 gives 1 + 400 / 100 = 5. Without a configured
    // darkness, print_darkness alone adds no option.
    add("Darkness", 1 + (7 * darkness + 50) / 100);
  }
  if (s.tracking) {
    // The row is the tracking, the column the alignment, 0 if unset; row 0 ignores the alignment.
    static constexpr int kCodes[3][3] = {{0, 0, 0}, {1, 2, 3}, {4, 5, 3}};
    add("MediaType", kCodes[static_cast<int>(*s.tracking)][s.vendor[kAlignment].value_or(0)]);
  }
  // Halves round away from zero. Division truncates, so negatives are negated first: -150 gives
  // -2, not -1.
  auto mm = [](int h) { return h < 0 ? -((-h + 50) / 100) : (h + 50) / 100; };
  if (s.left_offset) add("Horizontal", mm(*s.left_offset));
  if (s.top_offset) add("Vertical", mm(*s.top_offset));
  static constexpr const char* kOptions[kVendorCount] = {
      nullptr,       "PrintMode",     "Rotate",        "ImgMirror",     "ImgNegative",
      "LabelLocate", "FeedBefDoc",    "FeedAftDoc",    "FeedBefPage",   "FeedAftPage",
      "SavePaperUp", "SavePaperDown", "SavePaperLeft", "SavePaperRight"};
  for (size_t i = 0; i < kVendorCount; ++i)
    if (kOptions[i] != nullptr && s.vendor[i]) add(kOptions[i], *s.vendor[i]);
  return o;
}

IppJobSettings RandomSettings(std::mt19937& random) {
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto pick = [&](int from, int to) {
    // Both ends are included; `to` = `from` - 1 would make the divisor 0, so the lists picked from
    // below must not be empty.
    return from + static_cast<int>(random() % static_cast<unsigned>(to - from + 1));
  };
  IppJobSettings s;
  if (chance(80)) {
    s.media_width = pick(chance(20) ? 1 : 2540, chance(20) ? 30000 : 8000);
    s.media_length = pick(chance(10) ? 1 : 1270, chance(20) ? 300000 : 20000);
  }
  if (chance(80)) s.tracking = static_cast<Tracking>(pick(0, 2));
  if (chance(80)) s.darkness_configured = pick(0, 100);
  // May push the sum with the configured darkness outside 0..100, which exercises the clamp in
  // OptionsFor.
  s.print_darkness = chance(50) ? pick(-100, 100) : 0;
  if (chance(70)) s.left_offset = pick(-kMaxOffset, kMaxOffset);
  if (chance(70)) s.top_offset = pick(-kMaxOffset, kMaxOffset);
  for (size_t i = 0; i < kVendorCount; ++i) {
    if (!chance(60)) continue;
    const VendorAttribute& attr = kVendorAttributes[i];
    if (attr.syntax == VendorSyntax::Boolean)
      s.vendor[i] = pick(0, 1);
    else if (attr.syntax == VendorSyntax::Keyword)
      s.vendor[i] = pick(0, static_cast<int>(attr.keywords.size()) - 1);
    else
      s.vendor[i] = attr.integers[static_cast<size_t>(pick(0, int(attr.integers.size()) - 1))];
  }
  return s;
}

}  // namespace kestrel::app
