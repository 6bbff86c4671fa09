// The two pictures of a page, each owning its buffer and carrying the size
// that describes it, so that a stage can never be handed a buffer with the
// wrong size.
//
// GrayPage: one byte per pixel, 0 black to 255 white, line_bytes x 8 pixels
// wide and rows high, row after row.
// BitPage: the packed page, line_bytes bytes a row and rows high; pixel
// (r, c) is bit 128 >> (c mod 8) of byte r x line_bytes + c / 8, a set bit
// printing a dot.
#pragma once

#include <cstdint>
#include <memory>

#include "core/page_memory.h"
#include "core/picture_size.h"

namespace kestrel {

// What the two page types share: the buffer and the size of the picture held
// at its start, kPixelsPerByte pixels to a byte of line_bytes (8 grey bytes,
// or 1 packed byte).
template <typename Page, uint64_t kPixelsPerByte>
class PageBuffer {
 public:
  // No picture: no buffer, 0 x 0.
  PageBuffer() = default;

  // A picture of the given size, uninitialised; no picture (false) when a
  // size is negative, the picture is beyond the page bound or the memory is
  // not to be had.
  static Page Allocate(int32_t line_bytes, int32_t rows, BufferKind kind, const JobContext& job) {
    Page page;
    if (line_bytes < 0 || rows < 0) return page;
    const uint64_t bytes = uint64_t(line_bytes) * kPixelsPerByte * uint64_t(rows);
    page.buffer_ = AllocatePage<uint8_t>(kind, bytes, job);
    if (!page.buffer_) return page;
    page.line_bytes_ = line_bytes;
    page.rows_ = rows;
    page.capacity_ = bytes;
    return page;
  }
  static Page Allocate(PictureSize size, BufferKind kind, const JobContext& job) {
    return Allocate(size.line_bytes, size.rows, kind, job);
  }

  explicit operator bool() const { return buffer_ != nullptr; }
  uint8_t* data() { return buffer_.get(); }
  const uint8_t* data() const { return buffer_.get(); }
  int32_t line_bytes() const { return line_bytes_; }
  int32_t rows() const { return rows_; }
  PictureSize size() const { return {line_bytes_, rows_}; }
  // Bytes of one row, and of the picture.
  uint64_t row_bytes() const { return uint64_t(line_bytes_) * kPixelsPerByte; }
  uint64_t bytes() const { return row_bytes() * uint64_t(rows_); }
  uint8_t* row(int32_t r) { return buffer_.get() + uint64_t(r) * row_bytes(); }
  const uint8_t* row(int32_t r) const { return buffer_.get() + uint64_t(r) * row_bytes(); }

  // Takes a new size within the same buffer, for a stage that works in place
  // and leaves a smaller picture at the buffer's start (trimming, scaling), or
  // a shorter block. False, size unchanged, when the buffer cannot hold it.
  bool SetSize(int32_t line_bytes, int32_t rows) {
    if (line_bytes < 0 || rows < 0 ||
        uint64_t(line_bytes) * kPixelsPerByte * uint64_t(rows) > capacity_)
      return false;
    line_bytes_ = line_bytes;
    rows_ = rows;
    return true;
  }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t line_bytes_ = 0;
  int32_t rows_ = 0;
  uint64_t capacity_ = 0;
};

// The grey picture: width() = line_bytes x 8 pixels a row.
class GrayPage : public PageBuffer<GrayPage, 8> {
 public:
  int32_t width() const { return line_bytes() * 8; }
  uint64_t pixels() const { return bytes(); }
};

// The packed page: line_bytes bytes of eight dots a row. Allocate leaves it
// uninitialised; AllocateBlank gives every byte 0 (no dot).
class BitPage : public PageBuffer<BitPage, 1> {
 public:
  static BitPage AllocateBlank(int32_t line_bytes, int32_t rows, BufferKind kind,
                               const JobContext& job);
};

}  // namespace kestrel
