// Page transforms: operations on the grey picture (tone, orientation,
// trimming, fit to the paper) and on the packed page (offset on the paper).
// A transform that cannot get memory leaves its input unchanged (the fit
// keeps its scaling when the centring cannot get memory).
#pragma once

#include <cstdint>

#include "core/doc_settings.h"
#include "core/job_context.h"
#include "core/pages.h"
#include "core/picture_size.h"
#include "core/setting_types.h"

namespace kestrel {

// Tone and orientation, in place, without allocating.
// Replaces every pixel v by 255 - v.
void Negative(GrayPage& picture);
// Reverses every row, left to right.
void Mirror(GrayPage& picture);
// Turns the picture a half turn; its size stays.
void Rotate180(GrayPage& picture);
// Quarter turns, clockwise (90) and counter-clockwise (270): the picture
// becomes rows pixels wide and line_bytes x 8 rows high, built in a new buffer
// that then replaces the old one. Need rows to be a multiple of 8; otherwise,
// and when the new buffer cannot be had, the picture stays unchanged.
void Rotate90(GrayPage& picture, const JobContext& job);
void Rotate270(GrayPage& picture, const JobContext& job);

// Cuts blank borders on the given sides, keeping `margin` pixels around the
// content and rounding the kept size up to multiples of 8; the kept picture is
// built in a new buffer that then replaces the old. Needs rows to be a
// multiple of 8. A page without content, or whose new buffer cannot be had,
// stays unchanged. Logs the bottom edge before and after its search.
void SavePaper(GrayPage& picture, uint8_t background, TrimSides sides, int32_t margin,
               const JobContext& job);
// SavePaper's trim of the top and bottom for a page whose rows come a block
// at a time, top to bottom, each block after its tone: keeps track of the
// first and last rows with content, so that the page's kept picture is its
// rows from the top edge on, cut at the end to the height SavePaper keeps.
// The rows it passes over are background, and so are the rows below the
// bottom edge up to whole bytes. Needs rows to be a multiple of 8, as
// SavePaper does, and a margin of at least 0. Trims nothing when no side is
// the top or the bottom.
class RowTrim {
 public:
  RowTrim() = default;
  RowTrim(TrimSides sides, int32_t rows, uint8_t background, int32_t margin);

  // Rows of a block: `count` rows from its row `first`, which lands on row
  // `kept_row` of the kept picture.
  struct Rows {
    int32_t first = 0;
    int32_t count = 0;
    int32_t kept_row = 0;
  };
  // Takes the block of the page's rows from `first_row` on and returns the
  // rows of it that the kept picture needs: from the top edge, or the block's
  // start, to its last row with content; none when it has no content.
  Rows Take(const GrayPage& block, int32_t first_row);
  // The kept picture's height, the page's rows when nothing is cut; logs the
  // bottom edge as SavePaper does.
  int32_t End(const JobContext& job) const;

 private:
  bool Trims() const;

  TrimSides sides_;
  int32_t rows_ = 0;
  uint8_t background_ = 255;
  int32_t margin_ = 0;
  int32_t first_content_ = -1;  // page rows, -1 until content is seen
  int32_t last_content_ = -1;
  int32_t top_ = 0;  // the top edge, once content is seen
};

// Edge finders on a width x height picture: the column or row of the kept
// rectangle's edge on one side, `margin` beyond the outermost non-background
// pixel, within the picture; the picture's own edge when it is all background.
int32_t GetSavePaperRightDots(const uint8_t* gray, int32_t width, int32_t height,
                              uint8_t background, int32_t margin);
int32_t GetSavePaperDownDots(const uint8_t* gray, int32_t width, int32_t height, uint8_t background,
                             int32_t margin);
int32_t GetSavePaperUpDots(const uint8_t* gray, int32_t width, int32_t height, uint8_t background,
                           int32_t margin);
int32_t GetSavePaperLeftDots(const uint8_t* gray, int32_t width, int32_t height, uint8_t background,
                             int32_t margin);

// Whether FitToPage changes a picture of this size on this paper.
bool FitScales(PictureSize size, int16_t width_mm, int16_t height_mm);
// Scales a picture wider or longer than the paper down to it, keeping its
// proportions, and centres it on a new picture as wide as the paper when it
// came out narrower; a picture that fits, or a paper under 1 mm either way,
// is left as it is. Without memory for the scaling the page stays unscaled;
// without memory for the centring it stays scaled and uncentred. Can leave a
// page of 0 rows.
void FitToPage(GrayPage& picture, int16_t width_mm, int16_t height_mm, const JobContext& job);
// Nearest-neighbour scaling to `size`, never larger, into a new picture that
// then replaces the old; returns false, picture unchanged, for a larger or
// negative size or when the new picture cannot be had.
bool Resize(GrayPage& picture, PictureSize size, const JobContext& job);
// The sampling of the scaling: pixel (i, j) of the new_width x new_height
// picture at `to` is pixel (i x height / new_height, j x width / new_width) of
// the width x height picture at `from`, the quotients truncated.
void ScaleNearest(const uint8_t* from, int32_t width, int32_t height, uint8_t* to,
                  int32_t new_width, int32_t new_height);

// The printer's widest roll, millimetres (bytes of a packed row).
inline constexpr int32_t kWidestPaperMm = 80;

// A packed page's shift on the paper in dots, across (to the right) and down,
// each narrowed to 16 bits as the settings' own numbers are.
struct PaperOffset {
  int16_t across;
  int16_t down;
};
// The shift of a page line_bytes wide: the settings' offsets in millimetres
// (`horizontal`, `vertical`) in dots, across plus half of what the page is
// narrower than the paper.
PaperOffset PaperOffsetOf(const DocSettings& page, int32_t line_bytes);

// Shifts the packed page by PaperOffsetOf, in whole bytes across. A page
// narrower than a paper of at most kWidestPaperMm that moves right is first
// copied to the left of a blank page as wide as the paper, which replaces the
// page; without memory for it the page stays narrow and unshifted.
void ApplyPaperOffset(BitPage& bits, const DocSettings& page, const JobContext& job);
// Moves a packed page byte_shift bytes right and row_shift rows down
// (negative: left, up), filling what it leaves with `fill`, in a new page that
// then replaces the old; a shift of the whole width or height or more is
// ignored in that direction. Without memory for the new page the page stays
// unshifted.
void SetPaperOffset(BitPage& bits, uint8_t fill, int32_t byte_shift, int32_t row_shift,
                    const JobContext& job);

}  // namespace kestrel
