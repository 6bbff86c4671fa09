// Small grey pictures for the page transform tests, and their way into and
// out of the page buffers that the transforms take.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/job_context.h"
#include "core/pages.h"

namespace kestrel::test {

// A grey picture as the transforms see it: line_bytes x 8 pixels wide, rows
// high, row after row.
struct Picture {
  int32_t line_bytes = 0;
  int32_t rows = 0;
  std::vector<uint8_t> pixels;

  // Pixel (r, c) is value(r, c).
  static Picture Made(int32_t line_bytes, int32_t rows,
                      const std::function<uint8_t(int32_t r, int32_t c)>& value) {
    Picture p{line_bytes, rows, {}};
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < p.width(); ++c) p.pixels.push_back(value(r, c));
    return p;
  }
  static Picture Filled(int32_t line_bytes, int32_t rows, uint8_t grey) {
    return Made(line_bytes, rows, [grey](int32_t, int32_t) { return grey; });
  }
  // A page as the page loop reads it: raster_width x raster_rows pixels of
  // content (never white) with the white fill up to multiples of 8.
  static Picture AsRead(int32_t raster_width, int32_t raster_rows) {
    return Made((raster_width + 7) / 8, (raster_rows + 7) / 8 * 8, [=](int32_t r, int32_t c) {
      return r < raster_rows && c < raster_width ? uint8_t((r * 31 + c * 7) % 255) : uint8_t{255};
    });
  }

  int32_t width() const { return line_bytes * 8; }
  uint8_t at(int32_t r, int32_t c) const { return pixels[Index(r, c)]; }
  uint8_t& at(int32_t r, int32_t c) { return pixels[Index(r, c)]; }
  // The picture part of the buffer: its first width x rows bytes.
  std::vector<uint8_t> Content() const {
    return {pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(Index(rows, 0))};
  }
  // Columns and rows whose every pixel is `grey`.
  std::set<int32_t> UniformColumns(uint8_t grey) const {
    std::set<int32_t> found;
    for (int32_t c = 0; c < width(); ++c) {
      bool all = true;
      for (int32_t r = 0; r < rows; ++r) all = all && at(r, c) == grey;
      if (all) found.insert(c);
    }
    return found;
  }
  std::set<int32_t> UniformRows(uint8_t grey) const {
    std::set<int32_t> found;
    for (int32_t r = 0; r < rows; ++r) {
      bool all = true;
      for (int32_t c = 0; c < width(); ++c) all = all && at(r, c) == grey;
      if (all) found.insert(r);
    }
    return found;
  }

 private:
  size_t Index(int32_t r, int32_t c) const {
    return static_cast<size_t>(r) * static_cast<size_t>(width()) + static_cast<size_t>(c);
  }
};

// The lines first..last.
inline std::set<int32_t> Span(int32_t first, int32_t last) {
  std::set<int32_t> lines;
  for (int32_t i = first; i <= last; ++i) lines.insert(i);
  return lines;
}

// Names parameterised tests after their case's `name`.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return param_info.param.name;
  }
};

// The picture in a page buffer of its own, as the page pipeline holds it,
// and back.
inline GrayPage ToGrayPage(const Picture& p) {
  GrayPage page = GrayPage::Allocate(p.line_bytes, p.rows, BufferKind::GrayPage, JobContext{});
  EXPECT_TRUE(page);
  if (page) std::copy(p.pixels.begin(), p.pixels.end(), page.data());
  return page;
}
inline Picture FromGrayPage(const GrayPage& page) {
  Picture p{page.line_bytes(), page.rows(), {}};
  p.pixels.assign(page.data(), page.data() + page.pixels());
  return p;
}

// Runs `stage` on the picture held in a page buffer, and takes the picture
// it leaves back, at the size it leaves.
inline void OnPage(Picture& p, const std::function<void(GrayPage&)>& stage) {
  GrayPage page = ToGrayPage(p);
  stage(page);
  p = FromGrayPage(page);
}

}  // namespace kestrel::test
