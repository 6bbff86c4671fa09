/*
 * Carries a render job's settings across the command line and makes the page of an image document.
 * One half writes the settings as name=value strings and reads them back strictly, so both
 * directions must agree on the names, the number of arguments and the keyword tables. The other
 * half decodes a PNG or JPEG, converts its pixel size to dots, asks for a placement on the media
 * and draws the image into a white picture. Each step there needs the result of the one before,
 * and the first failure ends the work with the error filled in.
 */
#include "documents/image_page.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "documents/compose.h"
#include "documents/image_decode.h"

namespace kestrel::documents {
namespace {

// Each table is indexed by the integer value of its enum, so its order must follow the
// declaration: Scaling::Fit is 3 and kScalings[3] is "fit". A new enum value needs its word at the
// same position.
const char* const kFormats[] = {"pdf", "png", "jpeg"};
const char* const kScalings[] = {"auto", "auto-fit", "fill", "fit", "none"};
const char* const kFaults[] = {"none", "abort", "hang", "spin", "exhaust"};

template <typename T, size_t N>
bool Pick(const std::string& text, const char* const (&names)[N], T& value) {
  for (size_t i = 0; i < N; ++i) {
    if (text == names[i]) {
      value = T(i);
      return true;
    }
  }
  return false;
}

// from_chars reports overflow and accepts no leading space or plus sign; the test against end
// refuses trailing text. For "12x" it returns false, yet value already holds 12.
template <typename T>
bool Number(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// For "1-2,5-5" the first item ends at the comma at 3, the second at the text's size 7, and start
// becomes 8, which ends the loop. Because the loop also runs when start equals the size, a
// trailing comma gives an empty item and is refused. Order and overlap of ranges are not checked.
bool ParseRanges(const std::string& text, std::vector<PageRange>& ranges) {
  ranges.clear();
  if (text == "all") return true;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const size_t dash = item.find('-');
    PageRange r;
    if (dash == std::string::npos || !Number(item.substr(0, dash), r.first) ||
        !Number(item.substr(dash + 1), r.last) || r.first < 1 || r.last < r.first) {
      return false;
    }
    ranges.push_back(r);
    start = comma + 1;
  }
  return !ranges.empty();
}

}  // namespace

std::vector<std::string> RenderArguments(const RenderSettings& s) {
  std::string ranges;
  for (const PageRange& r : s.ranges) {
    if (!ranges.empty()) ranges += ',';
    ranges += std::to_string(r.first) + "-" + std::to_string(r.last);
  }
  // An empty range list goes out as "all", since ParseRanges refuses an empty value.
  return {
      std::string("format=") + kFormats[int(s.format)],
      "width=" + std::to_string(s.media.width),
      "length=" + std::to_string(s.media.length),
      "left=" + std::to_string(s.media.left),
      "right=" + std::to_string(s.media.right),
      "top=" + std::to_string(s.media.top),
      "bottom=" + std::to_string(s.media.bottom),
      std::string("scaling=") + kScalings[int(s.scaling)],
      "orientation=" + std::to_string(int32_t(s.orientation)),
      "ranges=" + (ranges.empty() ? std::string("all") : ranges),
      "document-bytes=" + std::to_string(s.document_bytes),
      "image-pixels=" + std::to_string(s.image_pixels),
      std::string("fault=") + kFaults[int(s.fault)],
      "cpu-seconds=" + std::to_string(s.cpu_seconds),
      "memory-bytes=" + std::to_string(s.memory_bytes),
  };
}

bool ParseRenderArguments(const std::vector<std::string>& arguments, RenderSettings& s) {
  std::map<std::string, std::string> values;
  for (const std::string& a : arguments) {
    const size_t eq = a.find('=');
    // Splits at the first '='; emplace reports a name already present, which refuses repeats.
    if (eq == std::string::npos || !values.emplace(a.substr(0, eq), a.substr(eq + 1)).second) {
      return false;
    }
  }
  // With exactly 15 distinct names and 15 looked up below, an unknown name means a known one is
  // absent. That lookup yields an empty string, which Pick, Number and ParseRanges all refuse.
  if (values.size() != 15) return false;
  const auto value = [&](const char* name) -> const std::string& {
    static const std::string kNone;
    const auto it = values.find(name);
    return it == values.end() ? kNone : it->second;
  };
  int32_t orientation = 0;
  // Evaluation stops at the first failure, leaving s partly filled, so use it only after true.
  return Pick(value("format"), kFormats, s.format) && Number(value("width"), s.media.width) &&
         Number(value("length"), s.media.length) && Number(value("left"), s.media.left) &&
         Number(value("right"), s.media.right) && Number(value("top"), s.media.top) &&
         Number(value("bottom"), s.media.bottom) && Pick(value("scaling"), kScalings, s.scaling) &&
         Number(value("orientation"), orientation) &&
         OrientationFromEnum(orientation, s.orientation) &&
         ParseRanges(value("ranges"), s.ranges) &&
         Number(value("document-bytes"), s.document_bytes) &&
         Number(value("image-pixels"), s.image_pixels) && Pick(value("fault"), kFaults, s.fault) &&
         Number(value("cpu-seconds"), s.cpu_seconds) &&
         Number(value("memory-bytes"), s.memory_bytes) && MediaValid(s.media) &&
         s.document_bytes > 0 && s.image_pixels > 0 && s.cpu_seconds > 0 && s.memory_bytes >= 0;
}

std::string PlacementError(double width_dots, double height_dots) {
  char text[160];
  std::snprintf(text, sizeof text, "The page size (%.0f x %.0f mm) cannot be placed on the media.",
                width_dots / kDotsPerMm, height_dots / kDotsPerMm);
  return text;
}

bool ImagePage(const uint8_t* data, size_t size, const RenderSettings& s, GrayPage& page,
               Error& error) {
  DecodedImage image;
  const bool decoded = s.format == Format::Png
                           ? DecodePng(data, size, s.image_pixels, image, error)
                           : DecodeJpeg(data, size, s.image_pixels, image, error);
  if (!decoded) return false;
  const double w = DotsFromPixels(image.width, image.ppi_x);
  const double h = DotsFromPixels(image.height, image.ppi_y);
  Placement p;
  if (!PlacePage(w, h, s.media, s.scaling, s.orientation, p)) {
    error = {ErrorKind::Unprintable, PlacementError(w, h)};
    return false;
  }
  // The picture's size comes from the placement, because a roll's media length is 0. ComposeImage
  // runs only once the picture exists.
  if (!NewWhitePicture(p.page_width, p.page_height, page) || !ComposeImage(image, p, page)) {
    error = {ErrorKind::Unprintable, "There was not enough memory to place the image on the page."};
    return false;
  }
  return true;
}

}  // namespace kestrel::documents
