// A printer stream read back as the paper would show it: decoded by the
// preview's stream decoder and cut into the copies that its media framing
// sequences enclose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cups/test_document.h"
#include "preview/stream_decoder.h"

namespace kestrel::test {

// The bands of one framed copy, stacked in print order.
struct PrintedCopy {
  uint32_t width_bytes = 0;  // of every band; see PrintedJob::mixed_widths
  uint32_t rows = 0;
  std::vector<uint8_t> bits;  // rows x width_bytes, most significant bit leftmost

  bool Dot(int64_t row, int64_t col) const;
  // Set dots inside `box`, clipped to the copy.
  uint64_t DotsIn(const DotBox& box) const;
  uint64_t Dots() const;
  // The smallest box holding every dot; all 0 when there is none.
  DotBox Extent() const;
};

struct PrintedJob {
  std::vector<uint8_t> stream;
  preview::DecodedStream decoded;
  std::optional<std::string> fault;  // the decoder's or the document check's first fault
  std::optional<uint8_t> media_code;
  std::optional<uint8_t> darkness;
  std::vector<PrintedCopy> copies;  // one per media lead ... media trail pair
  size_t stray_commands = 0;        // bands, feeds or unknown bytes outside a framing
  bool mixed_widths = false;        // a copy whose bands are not all one width
};

PrintedJob ReadPrintedJob(std::vector<uint8_t> stream);

// Every band of the job, framed or not (continuous paper has no framing),
// stacked as one strip of paper.
PrintedCopy PaperOf(const PrintedJob& job);

}  // namespace kestrel::test
