// Small grey pictures and an allocation recorder for the page transform tests.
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

#include "filter/page_memory.h"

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

// While alive, records every page allocation (kind and bytes) and refuses
// those of the kind given.
class AllocationRecorder {
 public:
  explicit AllocationRecorder(std::optional<BufferKind> refuse = std::nullopt) {
    SetAllocationRefusal([this, refuse](BufferKind kind, uint64_t bytes) {
      requests_.emplace_back(kind, bytes);
      return refuse && *refuse == kind;
    });
  }
  ~AllocationRecorder() { SetAllocationRefusal({}); }
  AllocationRecorder(const AllocationRecorder&) = delete;
  AllocationRecorder& operator=(const AllocationRecorder&) = delete;

  // The byte counts asked for buffers of `kind`, in order.
  std::vector<uint64_t> Requests(BufferKind kind) const {
    std::vector<uint64_t> bytes;
    for (const auto& [k, b] : requests_)
      if (k == kind) bytes.push_back(b);
    return bytes;
  }

 private:
  std::vector<std::pair<BufferKind, uint64_t>> requests_;
};

// Names parameterised tests after their case's `name`.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return param_info.param.name;
  }
};

// Runs a quarter turn on `pixels` held in a buffer of their own, as the page
// loop holds its picture, and takes the buffer's bytes back.
using QuarterTurnFn = void (*)(std::unique_ptr<uint8_t[]>&, int32_t&, int32_t&);
inline void TurnPixels(QuarterTurnFn turn, std::vector<uint8_t>& pixels, int32_t& line_bytes,
                       int32_t& rows) {
  auto gray = std::make_unique<uint8_t[]>(pixels.size());
  std::copy(pixels.begin(), pixels.end(), gray.get());
  turn(gray, line_bytes, rows);
  std::copy_n(gray.get(), pixels.size(), pixels.begin());
}

}  // namespace kestrel::test
