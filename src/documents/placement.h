// Where a document page goes on the media: the turn and scale that the
// print-scaling and orientation rules give, and the rectangle of the page
// picture that the content covers.
#pragma once

#include <cstdint>

#include "documents/documents.h"

namespace kestrel::documents {

// The content of a page is sized in dots at its own size (a PDF page's points
// or an image's pixels at its resolution, converted to 8 dots per mm).
inline constexpr double kMinContentDots = 1.0;
inline constexpr double kMaxContentDots = 1e7;

struct Placement {
  int32_t quarter_turns = 0;  // of the content, counter-clockwise, 0 to 3
  double scale = 1;           // dots on the media per dot of the turned content
  int32_t page_width = 0;     // the picture, multiples of 8
  int32_t page_height = 0;
  // The scaled, turned content on the picture; it may reach beyond it.
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  // The part of the picture the content covers (within the media); can be empty.
  int32_t visible_x = 0;
  int32_t visible_y = 0;
  int32_t visible_width = 0;
  int32_t visible_height = 0;
};

// The side of a page picture for a media side of `dots`: rounded up to a
// multiple of 8.
inline constexpr int32_t PictureSide(int64_t dots) { return int32_t((dots + 7) / 8 * 8); }

// Whether the media is usable: sizes within bounds, the margins leaving a
// printable area of at least one dot each way.
bool MediaValid(const Media& media);

// Places content of content_width x content_height dots (before any turn) on
// the media; false when a size is outside [kMinContentDots, kMaxContentDots],
// not finite, the media is not valid, or the scaled content would be longer
// than 2^31 dots either way.
bool PlacePage(double content_width, double content_height, const Media& media, Scaling scaling,
               Orientation orientation, Placement& placement);

// Dots of a length in PDF points, and of pixels at `ppi` (0: one pixel a dot).
double DotsFromPoints(double points);
double DotsFromPixels(double pixels, double ppi);

}  // namespace kestrel::documents
