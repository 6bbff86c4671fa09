/*
 * Turns a printer stream back into bitmaps that tests can measure. ReadPrintedJob decodes the
 * bytes and sorts the bands into copies by their media framing; PaperOf walks the same decoded
 * commands and ignores the framing. Both fetch a band's dots from the stored stream through its
 * command, so a job's stream and commands must stay together.
 */
#include "cups/printed_job.h"

#include <algorithm>
#include <bit>

namespace kestrel::test {

using preview::Command;
using preview::CommandKind;

// Unchecked, so row and col must lie inside the copy. Column 10 is byte 1 of its row, tested with
// 0x80 >> 2 = 0x20.
bool PrintedCopy::Dot(int64_t row, int64_t col) const {
  const size_t at = static_cast<size_t>(row) * width_bytes + static_cast<size_t>(col / 8);
  return (bits[at] & (0x80u >> (col % 8))) != 0;
}

uint64_t PrintedCopy::DotsIn(const DotBox& box) const {
  const int64_t width_dots = int64_t{width_bytes} * 8;
  uint64_t dots = 0;
  for (int64_t row = std::max<int64_t>(box.row0, 0); row < std::min<int64_t>(box.row1, rows); ++row)
    for (int64_t col = std::max<int64_t>(box.col0, 0); col < std::min(box.col1, width_dots); ++col)
      dots += Dot(row, col) ? 1u : 0u;
  return dots;
}

uint64_t PrintedCopy::Dots() const {
  uint64_t dots = 0;
  for (uint8_t byte : bits) dots += static_cast<uint64_t>(std::popcount(byte));
  return dots;
}

DotBox PrintedCopy::Extent() const {
  // Starts inside out so that the first dot sets all four edges. The ends are exclusive: a lone
  // dot at row 5, column 9 gives rows 5 to 6 and columns 9 to 10.
  DotBox box{rows, 0, int64_t{width_bytes} * 8, 0};
  for (int64_t row = 0; row < rows; ++row)
    for (int64_t col = 0; col < int64_t{width_bytes} * 8; ++col) {
      if (!Dot(row, col)) continue;
      box.row0 = std::min(box.row0, row);
      box.row1 = std::max(box.row1, row + 1);
      box.col0 = std::min(box.col0, col);
      box.col1 = std::max(box.col1, col + 1);
    }
  return box.row1 == 0 ? DotBox{} : box;
}

PrintedJob ReadPrintedJob(std::vector<uint8_t> stream) {
  PrintedJob job;
  job.stream = std::move(stream);
  job.decoded = preview::DecodeStream(job.stream);
  std::optional<preview::StreamError> error = job.decoded.error;
  // The document check runs only on a stream that decoded without error, so a decoder error takes
  // precedence. The commands are walked below even when there is a fault.
  if (!error) error = preview::CheckDocument(job.decoded.commands, job.stream.size());
  if (error) job.fault = error->message;

  PrintedCopy* open = nullptr;
  for (const Command& command : job.decoded.commands) {
    switch (command.kind) {
      case CommandKind::kPrologue:
        job.media_code = command.media_code;
        job.darkness = command.darkness;
        break;
      case CommandKind::kMediaLead:
        if (open != nullptr) ++job.stray_commands;  // the copy before was never closed
        job.copies.emplace_back();
        // Growing the vector may move the copies, so the pointer is taken afresh after every
        // emplace_back.
        open = &job.copies.back();
        break;
      case CommandKind::kMediaTrail:
        if (open == nullptr) ++job.stray_commands;
        open = nullptr;
        break;
      case CommandKind::kBand:
        if (open == nullptr) {
          ++job.stray_commands;
          break;
        }
        // The first band fixes the copy's width. A later band of another width is left out whole,
        // which keeps bits at exactly rows x width_bytes.
        if (open->rows == 0) open->width_bytes = command.width_bytes;
        if (open->width_bytes != command.width_bytes) {
          job.mixed_widths = true;
          break;
        }
        for (uint32_t row = 0; row < command.rows; ++row) {
          const auto bytes = preview::BandRow(job.stream, command, row);
          open->bits.insert(open->bits.end(), bytes.begin(), bytes.end());
        }
        open->rows += command.rows;
        break;
      case CommandKind::kFeed:
      case CommandKind::kUnknown: ++job.stray_commands; break;
      case CommandKind::kDocTrailer: break;
    }
  }
  return job;
}

PrintedCopy PaperOf(const PrintedJob& job) {
  PrintedCopy paper;
  for (const Command& command : job.decoded.commands) {
    if (command.kind != CommandKind::kBand) continue;
    // Dot finds a row by this single width, so the job's bands must share it.
    paper.width_bytes = command.width_bytes;
    for (uint32_t row = 0; row < command.rows; ++row) {
      const auto bytes = preview::BandRow(job.stream, command, row);
      paper.bits.insert(paper.bits.end(), bytes.begin(), bytes.end());
    }
    paper.rows += command.rows;
  }
  return paper;
}

}  // namespace kestrel::test
