// Building the page picture from a placed page: a white picture the size of
// the placement, then the content drawn into its visible part, either an
// image resampled here or a slice that the PDF library rendered already at
// the placement's scale and turn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pages.h"
#include "documents/image_decode.h"
#include "documents/placement.h"

namespace kestrel::documents {

// A picture of `width` x `height` white pixels; false (picture empty) when a
// size is not positive, the width not a multiple of 8, the picture beyond the
// page bound, or the memory cannot be had.
bool NewWhitePicture(int32_t width, int32_t height, GrayPage& picture);

// Draws `image` (width x height, one byte a pixel) turned and scaled as
// `placement` says into its visible part of `page`, which must have the
// placement's page size. Each page pixel takes the mean of the image pixels
// its area covers (the nearest one when enlarging). False, page unchanged,
// when the sizes do not agree.
bool ComposeImage(const DecodedImage& image, const Placement& placement, GrayPage& page);

// Copies a rendered slice (rows of `width` pixels, `bytes_per_row` apart,
// `height` rows, `size` bytes in all) to the placement's visible part of
// `page`, at most the visible size; false, page unchanged, when the slice's
// sizes do not describe its buffer or the page is not the placement's size.
bool CopySlice(const uint8_t* slice, size_t size, int32_t width, int32_t height,
               int32_t bytes_per_row, const Placement& placement, GrayPage& page);

}  // namespace kestrel::documents
