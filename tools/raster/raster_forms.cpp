/*
 * Rewrites a CUPS raster stream held in memory into another form by walking it page by page. Both
 * conversions check the sync word, then step from header to header, using PageDataBytes to find
 * where each page's pixels end. Compressed pixels have to be parsed for that, because their size
 * is not recorded in the header. Sizes are read from the input, never from the output being
 * changed. A stream that cannot be walked gives an empty vector.
 */
#include "raster/raster_forms.h"

#include <cups/raster.h>

#include <cstddef>
#include <cstring>
#include <optional>

namespace kestrel::raster {
namespace {

constexpr size_t kSyncBytes = 4;
constexpr size_t kHeaderBytes = sizeof(cups_page_header2_t);
// The numbers of a page header: 81 32-bit words from AdvanceDistance on; the
// names before and after them are text.
constexpr size_t kNumbersAt = offsetof(cups_page_header2_t, AdvanceDistance);
constexpr size_t kNumberWords = 81;
// Proves at build time that the numbers fill this range without gaps, so swapping 81 words reaches
// no text field.
static_assert(offsetof(cups_page_header2_t, cupsString) == kNumbersAt + 4 * kNumberWords);
constexpr size_t kHeightAt = offsetof(cups_page_header2_t, cupsHeight);
constexpr size_t kBitsPerPixelAt = offsetof(cups_page_header2_t, cupsBitsPerPixel);
constexpr size_t kBytesPerLineAt = offsetof(cups_page_header2_t, cupsBytesPerLine);

// Copies instead of casting because `at` need not be aligned. The caller must make sure that four
// bytes are there.
uint32_t WordAt(const std::vector<uint8_t>& s, size_t at, bool swapped = false) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return swapped ? __builtin_bswap32(v) : v;
}

// Bytes of one compressed line group (repeat count, then pixel packets) at
// `at`, or nothing when the stream ends inside it.
std::optional<size_t> CompressedLineBytes(const std::vector<uint8_t>& s, size_t at,
                                          uint64_t line_bytes, uint64_t pixel_bytes) {
  size_t p = at + 1;
  for (uint64_t filled = 0; filled < line_bytes;) {
    if (p >= s.size()) return std::nullopt;
    const unsigned count = s[p++];
    // A count below 128 is one pixel repeated count + 1 times; otherwise 257 - count separate
    // pixels follow. With one-byte pixels, count 2 takes one byte and fills 3, while count 255
    // takes two bytes and fills 2.
    const uint64_t pixels = count < 128 ? 1 : 257 - count;
    const uint64_t run = count < 128 ? uint64_t{count} + 1 : pixels;
    p += static_cast<size_t>(pixels * pixel_bytes);
    filled += run * pixel_bytes;
  }
  // The last packet may claim pixels beyond the end, which the check inside the loop does not see.
  if (p > s.size()) return std::nullopt;
  return p - at;
}

// Bytes of a page's data after its header at `header`.
std::optional<size_t> PageDataBytes(const std::vector<uint8_t>& s, size_t header,
                                    size_t header_bytes, bool compressed, bool swapped) {
  const uint64_t height = WordAt(s, header + kHeightAt, swapped);
  const uint64_t line_bytes = WordAt(s, header + kBytesPerLineAt, swapped);
  const uint64_t pixel_bytes = (uint64_t{WordAt(s, header + kBitsPerPixelAt, swapped)} + 7) / 8;
  // The product is not compared with the stream size here; Version1Raster does that itself before
  // copying.
  if (!compressed) return static_cast<size_t>(height * line_bytes);
  size_t at = header + header_bytes;
  for (uint64_t rows = 0; rows < height;) {
    if (at >= s.size()) return std::nullopt;
    // The repeat count is one less than the rows the group stands for: 0 is a single row, 9 is
    // ten.
    rows += uint64_t{s[at]} + 1;
    const auto group = CompressedLineBytes(s, at, line_bytes, pixel_bytes);
    if (!group) return std::nullopt;
    at += *group;
  }
  return at - header - header_bytes;
}

void SwapWord(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

}  // namespace

std::vector<uint8_t> ByteSwappedRaster(const std::vector<uint8_t>& stream) {
  if (stream.size() < kSyncBytes) return {};
  const uint32_t sync = WordAt(stream, 0);
  // A stream in the other byte order shows the reversed constants when read natively; its header
  // numbers then need swapping before use.
  const bool swapped =
      sync == CUPS_RASTER_REVSYNC || sync == CUPS_RASTER_REVSYNCv1 || sync == CUPS_RASTER_REVSYNCv2;
  const uint32_t native = swapped ? __builtin_bswap32(sync) : sync;
  if (native != CUPS_RASTER_SYNC && native != CUPS_RASTER_SYNCv1 && native != CUPS_RASTER_SYNCv2)
    return {};
  const bool compressed = native == CUPS_RASTER_SYNCv2;
  // A version 1 header ends after its first 41 numbers.
  const bool v1 = native == CUPS_RASTER_SYNCv1;
  const size_t header_bytes = v1 ? sizeof(cups_page_header_t) : kHeaderBytes;
  const size_t number_words = v1 ? (sizeof(cups_page_header_t) - kNumbersAt) / 4 : kNumberWords;

  std::vector<uint8_t> out = stream;
  SwapWord(out.data());
  for (size_t header = kSyncBytes; header < stream.size();) {
    // The whole header must be present before PageDataBytes reads sizes from it.
    if (header + header_bytes > stream.size()) return {};
    const auto data = PageDataBytes(stream, header, header_bytes, compressed, swapped);
    if (!data) return {};
    // Only the copy is changed, and the text fields around the numbers keep their bytes.
    for (size_t w = 0; w < number_words; ++w) SwapWord(out.data() + header + kNumbersAt + 4 * w);
    header += header_bytes + *data;
  }
  return out;
}

std::vector<uint8_t> Version1Raster(const std::vector<uint8_t>& stream) {
  if (stream.size() < kSyncBytes || WordAt(stream, 0) != CUPS_RASTER_SYNC) return {};
  std::vector<uint8_t> out(kSyncBytes);
  const uint32_t v1 = CUPS_RASTER_SYNCv1;
  std::memcpy(out.data(), &v1, kSyncBytes);
  // Each page keeps the first part of its header, the whole of a version 1
  // header, and all its rows.
  for (size_t header = kSyncBytes; header < stream.size();) {
    if (header + kHeaderBytes > stream.size()) return {};
    // Uncompressed data always yields a size, so the dereference needs no test.
    const size_t data = *PageDataBytes(stream, header, kHeaderBytes, false, false);
    if (header + kHeaderBytes + data > stream.size()) return {};
    const auto page = stream.begin() + static_cast<std::ptrdiff_t>(header);
    // The version 1 header is the leading part of the longer one, so cutting it off there is
    // enough.
    out.insert(out.end(), page, page + sizeof(cups_page_header_t));
    out.insert(out.end(), page + kHeaderBytes,
               page + static_cast<std::ptrdiff_t>(kHeaderBytes + data));
    header += kHeaderBytes + data;
  }
  return out;
}

}  // namespace kestrel::raster
