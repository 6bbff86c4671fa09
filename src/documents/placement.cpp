#include "documents/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrel::documents {
namespace {

constexpr double kMaxScaledDots = double(std::numeric_limits<int32_t>::max());
// A page counts as larger than the printable area only beyond half a dot, so
// that a label-sized page whose points round to a fraction past the label
// still prints at its own size.
constexpr double kTolerance = 0.5;

// Rounds down for negative values too, where plain division rounds toward zero: -3 gives -2, not
// -1. Content wider than its span is centred with such negative values.
int64_t FloorDiv2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

int32_t TurnsFor(Orientation orientation, double width, double height, const Media& media) {
  switch (orientation) {
    case Orientation::Portrait: return 0;
    case Orientation::Landscape: return 1;
    case Orientation::ReversePortrait: return 2;
    case Orientation::ReverseLandscape: return 3;
    case Orientation::None: {
      // A roll, with length 0, counts as long media, so wide content is turned to run along it.
      const bool media_long = media.length == 0 || media.length > media.width;
      return width > height && media_long ? 1 : 0;
    }
  }
  return 0;
}

// Clips [start, start + size) to [0, limit).
void Clip(int64_t start, int64_t size, int32_t limit, int32_t& from, int32_t& count) {
  const int64_t lo = std::max<int64_t>(start, 0);
  const int64_t hi = std::min<int64_t>(start + size, limit);
  from = hi > lo ? int32_t(lo) : 0;
  count = hi > lo ? int32_t(hi - lo) : 0;
}

}  // namespace

bool MediaValid(const Media& m) {
  if (m.width < 1 || m.width > kMaxMediaWidth) return false;
  if (m.length < 0 || m.length > kMaxMediaLength) return false;
  if (m.left < 0 || m.right < 0 || m.top < 0 || m.bottom < 0) return false;
  // Added in 64 bits so that two huge margins cannot overflow into a small sum.
  if (int64_t{m.left} + m.right >= m.width) return false;
  const int64_t vertical = int64_t{m.top} + m.bottom;
  // A roll page is cut at kMaxMediaLength, so the margins of a roll must leave room within that
  // length.
  return m.length == 0 ? vertical < kMaxMediaLength : vertical < m.length;
}

bool PlacePage(double content_width, double content_height, const Media& media, Scaling scaling,
               Orientation orientation, Placement& p) {
  for (double v : {content_width, content_height}) {
    if (!std::isfinite(v) || v < kMinContentDots || v > kMaxContentDots) return false;
  }
  if (!MediaValid(media)) return false;

  p = Placement{};
  p.quarter_turns = TurnsFor(orientation, content_width, content_height, media);
  const bool odd = p.quarter_turns % 2 == 1;
  const double cw = odd ? content_height : content_width;
  const double ch = odd ? content_width : content_height;

  const bool roll = media.length == 0;
  const double area_w = double(media.width - media.left - media.right);
  const double area_h = roll ? std::numeric_limits<double>::infinity()
                             : double(media.length - media.top - media.bottom);
  // Auto shrinks a larger page whole on every media, borderless labels too:
  // only Fill may cut what the document holds.
  const bool larger = cw > area_w + kTolerance || ch > area_h + kTolerance;
  if (scaling == Scaling::Auto || scaling == Scaling::AutoFit) {
    scaling = larger ? Scaling::Fit : Scaling::None;
  }
  switch (scaling) {
    case Scaling::Fit: p.scale = std::min(area_w / cw, area_h / ch); break;
    case Scaling::Fill:
      p.scale = roll ? double(media.width) / cw
                     : std::max(double(media.width) / cw, double(media.length) / ch);
      break;
    default: p.scale = 1; break;
  }
  const double w = std::max(1.0, std::round(cw * p.scale));
  const double h = std::max(1.0, std::round(ch * p.scale));
  if (w > kMaxScaledDots || h > kMaxScaledDots) return false;
  p.width = int64_t(w);
  p.height = int64_t(h);

  // Fill centres on the whole media, the others on the printable area; on a
  // roll the content starts below the top margin.
  const bool fill = scaling == Scaling::Fill;
  const int64_t left = fill ? 0 : media.left;
  const int64_t span_w = fill ? media.width : media.width - media.left - media.right;
  p.x = left + FloorDiv2(span_w - p.width);
  int32_t length = media.length;
  if (roll) {
    p.y = media.top;
    length = int32_t(std::min<int64_t>(p.height + media.top + media.bottom, kMaxMediaLength));
  } else {
    const int64_t top = fill ? 0 : media.top;
    const int64_t span_h = fill ? media.length : media.length - media.top - media.bottom;
    p.y = top + FloorDiv2(span_h - p.height);
  }
  p.page_width = PictureSide(media.width);
  p.page_height = PictureSide(length);
  Clip(p.x, p.width, media.width, p.visible_x, p.visible_width);
  Clip(p.y, p.height, length, p.visible_y, p.visible_height);
  return true;
}

double DotsFromPoints(double points) { return points * kDotsPerInch / 72.0; }

double DotsFromPixels(double pixels, double ppi) {
  return ppi > 0 ? pixels * kDotsPerInch / ppi : pixels;
}

}  // namespace kestrel::documents
