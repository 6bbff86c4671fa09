// Placement of a page on the media: the print-scaling and orientation rules
// as a table of cases worked out by hand, the limits, and the keyword maps.
#include "documents/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "documents/documents.h"

namespace kestrel::documents {
namespace {

// Checks the arithmetic that turns a content size, a media, a scaling rule and an orientation into
// a rectangle in printer dots. Each table row pairs the inputs of one PlacePage call with its
// expected result, and a single loop compares them field by field. The placed rectangle may reach
// beyond the picture, even to negative positions, while the visible part is what remains after
// cutting. A media length of 0 stands for a roll, whose page grows with the content. Further tests
// cover refused input, the longest roll page, unit conversion and the keyword maps, and they share
// no changing state.
struct PlaceCase {
  const char* name;
  double content_w, content_h;
  Media media;
  Scaling scaling;
  Orientation orientation;
  // Expected: turns, placed rectangle, picture size, visible part.
  int32_t turns;
  int64_t x, y, w, h;
  int32_t page_w, page_h;
  int32_t vis_x, vis_y, vis_w, vis_h;
};

// The two side margins come before top and bottom. One value serves for all four, and leaving it
// out makes the label borderless.
constexpr Media Label(int32_t w, int32_t l, int32_t margin = 0) {
  return Media{w, l, margin, margin, margin, margin};
}

// Fit takes the smaller ratio and fill the larger: for 400 x 240 on 800 x 1200 these are 2 and 5,
// so fill gives 2000 x 1200 at x = (800 - 2000) / 2 = -600. With margins of 8, 1000 x 600 shrinks
// to the 784 dots left, 470.4 high and so 470, at y = (1200 - 470) / 2 = 365. Picture widths and
// roll lengths round up to multiples of 8: 404 becomes 408, and 905 becomes 912. Placed sizes are
// those after the turn.
const PlaceCase kCases[] = {
    {"A4 shrinks onto a borderless 80 mm roll", 1680, 2376, Media{640, 0}, Scaling::Auto,
     Orientation::Portrait, 0, 0, 0, 640, 905, 640, 912, 0, 0, 640, 905},
    {"A4 fits within the side margins of a roll", 1680, 2376, Media{640, 0, 16, 16, 0, 0},
     Scaling::Auto, Orientation::Portrait, 0, 16, 0, 608, 860, 640, 864, 16, 0, 608, 860},
    {"a label-sized page prints at its own size", 400, 240, Label(400, 240), Scaling::Auto,
     Orientation::Portrait, 0, 0, 0, 400, 240, 400, 240, 0, 0, 400, 240},
    {"less than half a dot over the label is its own size", 400.4, 240.3, Label(400, 240),
     Scaling::Auto, Orientation::Portrait, 0, 0, 0, 400, 240, 400, 240, 0, 0, 400, 240},
    {"none centres a small page", 400, 240, Label(800, 1200), Scaling::None, Orientation::Portrait,
     0, 200, 480, 400, 240, 800, 1200, 200, 480, 400, 240},
    {"auto leaves a small page at its size", 400, 240, Label(800, 1200, 8), Scaling::Auto,
     Orientation::Portrait, 0, 200, 480, 400, 240, 800, 1200, 200, 480, 400, 240},
    {"auto-fit leaves a small page at its size", 400, 240, Label(800, 1200), Scaling::AutoFit,
     Orientation::Portrait, 0, 200, 480, 400, 240, 800, 1200, 200, 480, 400, 240},
    {"fit enlarges to the width", 400, 240, Label(800, 1200), Scaling::Fit, Orientation::Portrait,
     0, 0, 360, 800, 480, 800, 1200, 0, 360, 800, 480},
    {"fill covers the media and cuts the sides", 400, 240, Label(800, 1200), Scaling::Fill,
     Orientation::Portrait, 0, -600, 0, 2000, 1200, 800, 1200, 0, 0, 800, 1200},
    {"auto fits a large page whole on a borderless label", 1000, 600, Label(800, 1200),
     Scaling::Auto, Orientation::Portrait, 0, 0, 360, 800, 480, 800, 1200, 0, 360, 800, 480},
    {"auto fits a page too long for a borderless label", 400, 2400, Label(800, 1200), Scaling::Auto,
     Orientation::Portrait, 0, 300, 0, 200, 1200, 800, 1200, 300, 0, 200, 1200},
    {"auto fits a large page within margins", 1000, 600, Label(800, 1200, 8), Scaling::Auto,
     Orientation::Portrait, 0, 8, 365, 784, 470, 800, 1200, 8, 365, 784, 470},
    {"auto-fit fits a large page even borderless", 1000, 600, Label(800, 1200), Scaling::AutoFit,
     Orientation::Portrait, 0, 0, 360, 800, 480, 800, 1200, 0, 360, 800, 480},
    {"fill centres on the whole media, margins or not", 400, 240, Label(800, 1200, 8),
     Scaling::Fill, Orientation::Portrait, 0, -600, 0, 2000, 1200, 800, 1200, 0, 0, 800, 1200},
    {"landscape turns a wide page onto a tall label", 800, 400, Label(400, 800), Scaling::Auto,
     Orientation::Landscape, 1, 0, 0, 400, 800, 400, 800, 0, 0, 400, 800},
    {"reverse landscape turns the other way", 800, 400, Label(400, 800), Scaling::Auto,
     Orientation::ReverseLandscape, 3, 0, 0, 400, 800, 400, 800, 0, 0, 400, 800},
    {"reverse portrait keeps the size", 800, 400, Label(800, 400), Scaling::Auto,
     Orientation::ReversePortrait, 2, 0, 0, 800, 400, 800, 400, 0, 0, 800, 400},
    {"auto-fit shrinks a wide page on a tall label", 800, 400, Label(400, 800), Scaling::AutoFit,
     Orientation::Portrait, 0, 0, 300, 400, 200, 400, 800, 0, 300, 400, 200},
    {"orientation none turns a wide page for a tall label", 800, 400, Label(400, 800),
     Scaling::Auto, Orientation::None, 1, 0, 0, 400, 800, 400, 800, 0, 0, 400, 800},
    {"orientation none turns a wide page for a roll", 800, 400, Media{640, 0}, Scaling::Auto,
     Orientation::None, 1, 120, 0, 400, 800, 640, 800, 120, 0, 400, 800},
    {"orientation none leaves a wide page on wide media", 800, 400, Label(800, 400), Scaling::Auto,
     Orientation::None, 0, 0, 0, 800, 400, 800, 400, 0, 0, 800, 400},
    {"a roll page is as long as its content and margins", 400, 240, Media{640, 0, 0, 0, 16, 24},
     Scaling::None, Orientation::Portrait, 0, 120, 16, 400, 240, 640, 280, 120, 16, 400, 240},
    {"an odd media width rounds the picture up, white", 404, 240, Label(404, 240), Scaling::None,
     Orientation::Portrait, 0, 0, 0, 404, 240, 408, 240, 0, 0, 404, 240},
    {"none cuts what overflows", 1000, 100, Label(800, 400), Scaling::None, Orientation::Portrait,
     0, -100, 150, 1000, 100, 800, 400, 0, 150, 800, 100},
};

TEST(PlacementTest, TableOfCases) {
  for (const PlaceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Placement p;
    // Stops the test on a refusal, since the placement would then hold nothing worth comparing.
    // The EXPECT lines below go on after a mismatch, so one run shows the full set of wrong
    // fields.
    ASSERT_TRUE(PlacePage(c.content_w, c.content_h, c.media, c.scaling, c.orientation, p));
    // Quarter turns count counter-clockwise, so landscape is 1 and reverse landscape, the
    // clockwise turn, is 3.
    EXPECT_EQ(p.quarter_turns, c.turns);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_EQ(p.page_width, c.page_w);
    EXPECT_EQ(p.page_height, c.page_h);
    EXPECT_EQ(p.visible_x, c.vis_x);
    EXPECT_EQ(p.visible_y, c.vis_y);
    EXPECT_EQ(p.visible_width, c.vis_w);
    EXPECT_EQ(p.visible_height, c.vis_h);
  }
}

TEST(PlacementTest, RefusesContentAndMediaOutsideBounds) {
  // Comparisons with a NaN are false, so a bare test for "too small" or "too large" would let it
  // through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    const char* name;
    double w, h;
    Media media;
    Scaling scaling;
  };
  // Margins that use up the media exactly, 200 + 200 of 400 or 120 + 120 of 240, are refused as
  // well, because no room is left to print. At 8 dots per millimetre a metre is 8000 dots, so 8001
  // is the first width beyond it. In the last row the scale is 65536, which makes the placed width
  // about 6.6e11 dots, far over the 32-bit range although the content is within its own limit.
  const Bad bad[] = {
      {"zero width", 0, 100, Label(400, 240), Scaling::Auto},
      {"not a number", nan, 100, Label(400, 240), Scaling::Auto},
      {"infinite", 100, inf, Label(400, 240), Scaling::Auto},
      {"beyond ten million dots", 1.1e7, 100, Label(400, 240), Scaling::Auto},
      {"media of no width", 100, 100, Label(0, 240), Scaling::Auto},
      {"media wider than a metre", 100, 100, Label(8001, 240), Scaling::Auto},
      {"side margins eat the width", 100, 100, Media{400, 240, 200, 200, 0, 0}, Scaling::Auto},
      {"top margins eat the length", 100, 100, Media{400, 240, 0, 0, 120, 120}, Scaling::Auto},
      {"negative margin", 100, 100, Media{400, 240, -1, 0, 0, 0}, Scaling::Auto},
      {"fill past 2^31 dots", 1e7, 1, Label(8000, 65536), Scaling::Fill},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    Placement p;
    EXPECT_FALSE(PlacePage(b.w, b.h, b.media, b.scaling, Orientation::Portrait, p));
  }
}

TEST(PlacementTest, RollPagesStopAtTheLongestPage) {
  Placement p;
  // The content is a million dots long, within the limit for content but longer than a page may
  // be. The page and its visible part stop at the maximum, while the placed height keeps its full
  // value, so the rest is cut and not squeezed.
  ASSERT_TRUE(PlacePage(100, 1e6, Media{640, 0}, Scaling::None, Orientation::Portrait, p));
  EXPECT_EQ(p.page_height, kMaxMediaLength);
  EXPECT_EQ(p.visible_height, kMaxMediaLength);
  EXPECT_EQ(p.height, 1000000);
}

TEST(PlacementTest, UnitsOfPointsPixelsAndHundredths) {
  // The printer has 8 dots per millimetre, or 203.2 per inch. So 50 mm is 400 dots, and 300 pixels
  // at 101.6 per inch become 300 * 203.2 / 101.6 = 600.
  EXPECT_NEAR(DotsFromPoints(50 / 25.4 * 72), 400.0, 1e-9);  // a 50 mm side
  EXPECT_NEAR(DotsFromPixels(300, 101.6), 600.0, 1e-9);      // half the printer's resolution
  EXPECT_EQ(DotsFromPixels(300, 0), 300.0);                  // no resolution: a pixel a dot
  // The arguments are in hundredths of a millimetre, so 8000 is 80 mm, or 640 dots. A length of 0
  // must stay 0 to keep its meaning as a roll.
  const Media m = MediaFromHundredthsMm(8000, 0, 1, 1, 62, 63);
  EXPECT_EQ(m.width, 640);
  EXPECT_EQ(m.length, 0);
  EXPECT_EQ(m.left, 0);    // 0.08 dot
  EXPECT_EQ(m.top, 5);     // 4.96 dots
  EXPECT_EQ(m.bottom, 5);  // 5.04 dots
  // 79.99 mm is 639.92 dots. Rounding to the nearest dot gives 640, where cutting off the fraction
  // would lose a column.
  EXPECT_EQ(MediaFromHundredthsMm(7999, 2999, 0, 0, 0, 0).width, 640);
}

TEST(PlacementTest, KeywordsAndReasons) {
  Scaling s = Scaling::Auto;
  const std::pair<const char*, Scaling> scalings[] = {{"auto", Scaling::Auto},
                                                      {"auto-fit", Scaling::AutoFit},
                                                      {"fill", Scaling::Fill},
                                                      {"fit", Scaling::Fit},
                                                      {"none", Scaling::None}};
  for (const auto& [keyword, want] : scalings) {
    ASSERT_TRUE(ScalingFromKeyword(keyword, s)) << keyword;
    EXPECT_EQ(s, want) << keyword;
  }
  // Keywords match by exact case, so the capital letter is refused.
  EXPECT_FALSE(ScalingFromKeyword("Fit", s));
  EXPECT_FALSE(ScalingFromKeyword("", s));

  Orientation o = Orientation::Portrait;
  // The IPP values run from 3 to 7, and 2 and 8 are the nearest ones outside. They do not follow
  // the order of the turns: 5 is reverse landscape, three quarter turns, and comes before reverse
  // portrait at 6.
  EXPECT_FALSE(OrientationFromEnum(2, o));
  EXPECT_FALSE(OrientationFromEnum(8, o));
  ASSERT_TRUE(OrientationFromEnum(5, o));
  EXPECT_EQ(o, Orientation::ReverseLandscape);

  Format f = Format::Png;
  // Starting from Png shows that a successful call really writes the result, as neither expected
  // format is Png.
  ASSERT_TRUE(FormatFromMimeType("application/pdf", f));
  EXPECT_EQ(f, Format::Pdf);
  ASSERT_TRUE(FormatFromMimeType("image/jpeg", f));
  EXPECT_EQ(f, Format::Jpeg);
  EXPECT_FALSE(FormatFromMimeType("image/pwg-raster", f));

  // These strings are IPP job-state-reasons keywords that clients read, so they are compared
  // letter by letter.
  EXPECT_STREQ(JobStateReason(ErrorKind::Format), "document-format-error");
  EXPECT_STREQ(JobStateReason(ErrorKind::Password), "document-password-error");
  EXPECT_STREQ(JobStateReason(ErrorKind::Unprintable), "document-unprintable-error");
}

}  // namespace
}  // namespace kestrel::documents
