// Fit to the paper: a picture wider or longer than the paper is scaled down
// by nearest-neighbour sampling, keeping its proportions, and centred on the
// paper width when it came out narrower.
#include <algorithm>
#include <utility>

#include "core/page_memory.h"
#include "core/picture_size.h"
#include "image/image.h"

namespace kestrel {
namespace {

// The size that fits the paper. The side whose quotient (picture / paper,
// compared in single precision) is larger decides; on equal quotients the
// height does, and the width it gives is cut to whole bytes. Products in 64
// bits: a picture side times a paper side can pass 2^31.
PictureSize FitSize(int32_t width, int32_t height, int32_t paper_width, int32_t paper_height) {
  const float by_width = static_cast<float>(width) / static_cast<float>(paper_width);
  const float by_height = static_cast<float>(height) / static_cast<float>(paper_height);
  if (by_width > by_height)
    return {paper_width / 8, int32_t(int64_t{paper_width} * height / width)};
  return {int32_t(int64_t{paper_height} * width / height / 8), paper_height};
}

// Puts the scaled picture in the middle of a white picture as wide as the
// paper. Without memory for it the page keeps the scaled picture uncentred; a
// scaled picture of no width then leaves no rows, so the page's sizes still
// describe a picture.
void CentreOnPaper(GrayPage& picture, int32_t paper_width, const JobContext& job) {
  const size_t width = size_t(picture.width());
  GrayPage centred =
      GrayPage::Allocate(paper_width / 8, picture.rows(), BufferKind::CentreCopy, job);
  if (!centred) {
    if (width == 0) picture.SetSize(0, 0);
    return;
  }
  std::fill_n(centred.data(), centred.pixels(), uint8_t{255});
  const size_t pad = (size_t(paper_width) - width) / 2;
  for (int32_t j = 0; j < picture.rows(); ++j)
    std::copy_n(picture.row(j), width, centred.row(j) + pad);
  picture = std::move(centred);
}

}  // namespace

void ScaleNearest(const uint8_t* from, int32_t width, int32_t height, uint8_t* to,
                  int32_t new_width, int32_t new_height) {
  // The target columns a chunk at a time, each chunk's source columns worked
  // out once for all the rows.
  constexpr int64_t kChunk = 1024;
  int32_t source[kChunk];
  for (int64_t first = 0; first < new_width; first += kChunk) {
    const int64_t count = std::min(kChunk, new_width - first);
    for (int64_t k = 0; k < count; ++k) source[k] = int32_t((first + k) * width / new_width);
    for (int64_t i = 0; i < new_height; ++i) {
      const uint8_t* row = from + i * height / new_height * width;
      uint8_t* out = to + i * new_width + first;
      for (int64_t k = 0; k < count; ++k) out[k] = row[source[k]];
    }
  }
}

bool Resize(GrayPage& picture, PictureSize size, const JobContext& job) {
  if (size.line_bytes < 0 || size.rows < 0 || size.line_bytes > picture.line_bytes() ||
      size.rows > picture.rows())
    return false;
  GrayPage scaled = GrayPage::Allocate(size, BufferKind::ResizeCopy, job);
  if (!scaled) return false;
  ScaleNearest(picture.data(), picture.width(), picture.rows(), scaled.data(), scaled.width(),
               scaled.rows());
  picture = std::move(scaled);
  return true;
}

bool FitScales(PictureSize size, int16_t width_mm, int16_t height_mm) {
  // A paper under 1 mm either way holds no picture to fit to.
  if (GrayPixels(size.line_bytes, size.rows) == 0 || width_mm < 1 || height_mm < 1) return false;
  return size.line_bytes > width_mm || size.rows > height_mm * 8;
}

void FitToPage(GrayPage& picture, int16_t width_mm, int16_t height_mm, const JobContext& job) {
  if (!FitScales(picture.size(), width_mm, height_mm)) return;
  const int32_t width = picture.width();
  const int32_t height = picture.rows();
  const int32_t paper_width = width_mm * 8;
  const int32_t paper_height = height_mm * 8;

  if (!Resize(picture, FitSize(width, height, paper_width, paper_height), job)) return;
  if (picture.width() < paper_width) CentreOnPaper(picture, paper_width, job);
}

}  // namespace kestrel
