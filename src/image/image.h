// Page transforms: operations on the grey picture (tone, orientation,
// trimming, fit to the paper) and on the packed page (offset on the paper).
// A picture is line_bytes x 8 pixels wide and rows high, one byte per pixel,
// 255 white. A transform that cannot get memory leaves its input unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "filter/doc_settings.h"

namespace kestrel {

// Tone and orientation, in place.
void Negative(uint8_t* gray, int32_t line_bytes, int32_t rows);
void Mirror(uint8_t* gray, int32_t line_bytes, int32_t rows);
void Rotate180(uint8_t* gray, int32_t line_bytes, int32_t rows);
// Quarter turns swap the page's width and height; on allocation failure the
// picture and sizes stay unchanged.
void Rotate90(uint8_t* gray, int32_t& line_bytes, int32_t& rows);
void Rotate270(uint8_t* gray, int32_t& line_bytes, int32_t& rows);

// Blank-margin trimming by mask (1 top, 2 bottom, 4 right, 8 left), keeping
// `margin` pixels around the content; the kept picture is written back from
// the buffer's start.
void SavePaper(uint8_t* gray, int32_t& line_bytes, int32_t& rows, uint8_t background,
               int32_t mask, int32_t margin);
int32_t GetSavePaperRightDots(const uint8_t* gray, int32_t width, int32_t height,
                              uint8_t background, int32_t margin);
int32_t GetSavePaperDownDots(const uint8_t* gray, int32_t width, int32_t height,
                             uint8_t background, int32_t margin);
int32_t GetSavePaperUpDots(const uint8_t* gray, int32_t width, int32_t height,
                           uint8_t background, int32_t margin);
int32_t GetSavePaperLeftDots(const uint8_t* gray, int32_t width, int32_t height,
                             uint8_t background, int32_t margin);

// Scales a picture larger than the paper down to it, keeping proportions, and
// centres it on the paper width; may replace the picture buffer.
void FitToPage(std::unique_ptr<uint8_t[]>& gray, int32_t& line_bytes, int32_t& rows,
               int16_t width_mm, int16_t height_mm);
// Nearest-neighbour scaling in place from width x height to new_width x
// new_height pixels (never larger); returns false, picture unchanged, when
// its working buffer cannot be had.
bool Resize(uint8_t* gray, int32_t width, int32_t height, int32_t new_width, int32_t new_height);

// Shifts the packed page by the page copy's offsets and the centring term,
// rewriting the copy's `horizontal` and `vertical` in dots.
void ApplyPaperOffset(uint8_t* bits, int32_t line_bytes, int32_t rows, DocSettings& page);
void SetPaperOffset(uint8_t* bits, int32_t line_bytes, int32_t rows, uint8_t fill,
                    int32_t byte_shift, int32_t row_shift);

}  // namespace kestrel
