/*
 * Carries a page from incoming rows, or from a finished picture, to the printer stream. StartPage
 * plans the page and allocates either one whole picture or a block plus a packed page; OpenRows
 * then lends out the right buffer, and RowsFilled halftones a full block at row taken_ and moves
 * on. EndPage whitens the rows that never came, prints, and releases the buffers. Row calls have
 * an effect only between a successful StartPage and its EndPage.
 */
#include "pipeline/print_job.h"

#include <algorithm>
#include <cstring>

#include "printer/printer.h"

namespace kestrel {
namespace {

constexpr uint8_t kWhite = 255;

// Makes rows `from` to the end of `rows` white.
void WhiteFrom(GrayPage& rows, int32_t from) {
  if (from < rows.rows())
    std::memset(rows.row(from), kWhite, uint64_t(rows.rows() - from) * rows.row_bytes());
}

}  // namespace

void WatchedOutput::Write(const uint8_t* data, size_t size) {
  printer_.Write(data, size);
  Note();
}

void WatchedOutput::Flush() {
  printer_.Flush();
  Note();
}

void WatchedOutput::Note() {
  // Only the first failure is judged, so a cancellation that arrives later does not change the
  // answer.
  if (!noted_ && printer_.Failed()) {
    noted_ = true;
    failed_uncancelled_ = !job_.Cancelled();
  }
}

PrintJob::PrintJob(const DocSettings& doc, OutputSink& out, const JobContext& job)
    : doc_(doc), out_(out, job), job_(job) {}

void PrintJob::StartDocument() { DrvStartDoc(doc_, out_); }

void PrintJob::EndDocument() {
  DrvEndDoc(doc_, out_);
  out_.Flush();
}

bool PrintJob::Stopped() const { return StreamStopped(out_, job_); }

bool PrintJob::StartPage(PictureSize size, int32_t copies, bool rows_come_whole) {
  // Cleared first, so that after a refusal OpenRows lends nothing and EndPage reports no memory.
  page_started_ = false;
  // Only a picture within the page bound is taken on, whichever way.
  if (size.line_bytes < 0 || size.rows < 0 ||
      uint64_t(size.line_bytes) * 8 * uint64_t(size.rows) > kMaxPagePixels)
    return false;
  plan_ = PlanPage(doc_, size, rows_come_whole);
  if (plan_.whole_picture) {
    picture_ = GrayPage::Allocate(size, BufferKind::GrayPage, job_);
    if (!picture_) return false;
  } else {
    bits_ = BitPage::AllocateBlank(size.line_bytes, size.rows, BufferKind::BitPage, job_);
    if (bits_)
      block_ = GrayPage::Allocate(size.line_bytes, std::min(kBlockRows, size.rows),
                                  BufferKind::GrayBlock, job_);
    // This test also catches a failed bits_, because EndPage left block_ empty; a started page
    // must therefore be ended before the next StartPage.
    if (!block_) {
      bits_ = BitPage();
      return false;
    }
    trim_ = PlanRowTrim(plan_, size);
  }
  page_started_ = true;
  copies_ = copies;
  rows_ = size.rows;
  taken_ = 0;
  rows_open_ = false;
  added_ = 0;
  return true;
}

GrayPage* PrintJob::OpenRows() {
  if (!page_started_ || taken_ >= rows_) return nullptr;
  if (plan_.whole_picture) {
    rows_open_ = true;
    return &picture_;
  }
  if (!rows_open_) {
    // The last block shrinks to the rows still due, so halftoning stays inside bits_. If
    // kBlockRows were 64, a page of 150 rows would get blocks of 64, 64 and 22.
    block_.SetSize(block_.line_bytes(), std::min(kBlockRows, rows_ - taken_));
    rows_open_ = true;
    added_ = 0;
  }
  return &block_;
}

GrayPage* PrintJob::RowsToFill() {
  GrayPage* rows = OpenRows();
  added_ = 0;
  return rows;
}

void PrintJob::RowsFilled() {
  if (!rows_open_) return;
  rows_open_ = false;
  if (plan_.whole_picture) {
    taken_ = rows_;
    return;
  }
  const int32_t rows = block_.rows();
  HalftoneBlock(block_, plan_, trim_, bits_, taken_);
  taken_ += rows;
}

void PrintJob::AddRow(const uint8_t* pixels, size_t count) {
  GrayPage* rows = OpenRows();
  if (rows == nullptr) return;
  uint8_t* row = rows->row(added_);
  const size_t width = size_t(rows->row_bytes());
  // Input wider than the page is cut and narrower input is padded: for a width of 576, 600 pixels
  // copy 576 and 500 leave 76 white.
  const size_t copied = pixels == nullptr ? 0 : std::min(count, width);
  if (copied > 0) std::memcpy(row, pixels, copied);
  std::memset(row + copied, kWhite, width - copied);
  if (++added_ == rows->rows()) RowsFilled();
}

void PrintJob::EndRows() {
  // The first pass may finish a partly filled block; later blocks open with added_ at 0 and become
  // wholly white.
  while (GrayPage* rows = OpenRows()) {
    WhiteFrom(*rows, added_);
    RowsFilled();
  }
}

PageResult PrintJob::EndPage() {
  if (!page_started_) return {PageOutcome::NoMemory};
  // Must come before page_started_ is cleared, or OpenRows would return null and nothing would be
  // padded.
  EndRows();
  page_started_ = false;
  PageResult result{PageOutcome::Stopped};
  if (!Stopped()) {
    result = plan_.whole_picture
                 ? PrintWhole(doc_, picture_, plan_, copies_, out_, job_)
                 : PageResult{PrintHalftoned(doc_, bits_, trim_, copies_, out_, job_)};
  }
  picture_ = GrayPage();
  block_ = GrayPage();
  bits_ = BitPage();
  if (result.outcome != PageOutcome::NoMemory) out_.Flush();
  return result;
}

PageResult PrintJob::PrintPicture(GrayPage picture, int32_t copies) {
  if (!picture) return {PageOutcome::NoMemory};
  PageResult result{PageOutcome::Stopped};
  if (!Stopped()) {
    const PagePlan plan = PlanPage(doc_, picture.size(), true);
    result = PrintWhole(doc_, picture, plan, copies, out_, job_);
  }
  if (result.outcome != PageOutcome::NoMemory) out_.Flush();
  return result;
}

}  // namespace kestrel
