// The fuzz targets as plain functions: the libFuzzer entry points and the
// corpus replay test call the same code. Each takes one input and returns 0;
// a fault it finds (a broken printer stream, a page size outside its
// contract) aborts, as do the sanitizers for memory and undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::fuzz {

// A raster stream through the whole page loop. The first kRasterSettingsBytes
// bytes choose the settings (halftone mode, turns, trimming, paper, offsets,
// feeds) and a write after which the job is cancelled; the rest is the
// stream, read through libcups from memory.
inline constexpr size_t kRasterSettingsBytes = 17;
int FuzzRaster(const uint8_t* data, size_t size);

// An options argument (the bytes up to the first NUL) through cupsParseOptions
// and the job option reader, over a PPD text (the bytes after the NUL; no NUL:
// no PPD) through the PPD reader; then a small page through the page loop
// with the settings they gave.
int FuzzSettings(const uint8_t* data, size_t size);

// A page size value through parse_page_size. Byte 0 picks the variant (bit 0
// set: PPD), bytes 1 and 2 are max_width (little-endian), the rest the value.
int FuzzPageSize(const uint8_t* data, size_t size);

// A printer stream through the preview tool's decoder, document check,
// counts and listing.
int FuzzPreview(const uint8_t* data, size_t size);

// Buffers above this many bytes are refused while a target runs, so that a
// few bytes claiming a page near the page bound cost milliseconds rather than
// seconds; the refusal takes the same failure paths as a page beyond the bound.
inline constexpr uint64_t kFuzzBufferLimit = uint64_t{4} << 20;

}  // namespace kestrel::fuzz
