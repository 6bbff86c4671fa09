// A print job through the page pipeline, driven by its front end as its
// input comes: the filter with CUPS raster, the printer application with
// PAPPL's lines or a document's pages. The job writes the frame (prologue,
// every page's copies, epilogue, a flush after each page) and takes each
// page's rows where they go next: into a block that is halftoned as soon as
// it is full when the page plan lets the page stream, or into the page's
// whole picture when a stage needs it.
//
//   PrintJob job(doc, out, context);
//   job.StartDocument();
//   for each page, while !job.Stopped():
//     if (!job.StartPage(size, copies, rows_come_whole)) { no memory; }
//     job.AddRow(pixels, count) for each row as it comes, or
//       while (GrayPage* rows = job.RowsToFill()) { fill *rows; job.RowsFilled(); }
//     PageResult page = job.EndPage();
//   (or, for a page already in a picture: job.PrintPicture(picture, copies))
//   job.EndDocument();
//
// The front end reports each page to its scheduler, and decides whether a
// page that finds no memory ends the job (the filter ends it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/doc_settings.h"
#include "core/job_context.h"
#include "core/pages.h"
#include "core/picture_size.h"
#include "pipeline/page_pipeline.h"
#include "printer/output_sink.h"

namespace kestrel {

// The printer's sink, watched for its first failure: whether the job had been
// cancelled by then decides whether the failure is the job's fault to report.
class WatchedOutput final : public OutputSink {
 public:
  WatchedOutput(OutputSink& printer, const JobContext& job) : printer_(printer), job_(job) {}
  void Write(const uint8_t* data, size_t size) override;
  void Flush() override;
  bool Failed() const override { return printer_.Failed(); }
  // The output failed while the job was still running.
  bool FailedUncancelled() const { return failed_uncancelled_; }

 private:
  void Note();

  OutputSink& printer_;
  const JobContext& job_;
  bool noted_ = false;
  bool failed_uncancelled_ = false;
};

class PrintJob {
 public:
  // A job with the settings `doc` writing to `out` for the context `job`;
  // both must outlive it.
  PrintJob(const DocSettings& doc, OutputSink& out, const JobContext& job);
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // Writes the document prologue.
  void StartDocument();
  // Writes the document epilogue and flushes.
  void EndDocument();

  // The job was cancelled or its output failed: no page should start.
  bool Stopped() const;
  // The output failed while the job had not been cancelled.
  bool FailedUncancelled() const { return out_.FailedUncancelled(); }

  // Starts a page of `size` to be printed `copies` times, planned from the
  // settings; `rows_come_whole` when the front end fills the whole picture in
  // one go more cheaply than block by block (the page is then held whole).
  // False, with nothing started, for a page beyond the page bound or of a
  // negative size, or whose picture, block or packed page cannot be had.
  bool StartPage(PictureSize size, int32_t copies, bool rows_come_whole);
  // Where the page's next rows go, to be filled whole (pixels from the left,
  // white where the input has none) and handed on by RowsFilled: the whole
  // picture, or the next block of rows. Null once every row has been taken.
  GrayPage* RowsToFill();
  // The rows RowsToFill gave are filled; a block is halftoned now.
  void RowsFilled();
  // Adds the page's next row from `count` pixels, white to the right of
  // them; null pixels give a white row. Rows beyond the page are dropped.
  void AddRow(const uint8_t* pixels, size_t count);
  // Makes every row that has not come white, runs the page's remaining stages
  // and writes its copies; flushes unless the page found no memory. A job
  // cancelled, or whose output failed, by now writes nothing of the page.
  PageResult EndPage();

  // Prints a page read whole into `picture` (both sides multiples of 8, white
  // where the content does not reach) `copies` times, and flushes. An empty
  // picture prints nothing and reports no memory.
  PageResult PrintPicture(GrayPage picture, int32_t copies);

 private:
  // The rows being filled, opened for the next rows when none are.
  GrayPage* OpenRows();
  void EndRows();

  const DocSettings doc_;
  WatchedOutput out_;
  const JobContext& job_;

  // The page being received.
  bool page_started_ = false;
  PagePlan plan_;
  int32_t copies_ = 1;
  int32_t rows_ = 0;   // the picture's rows
  int32_t taken_ = 0;  // rows taken from the front end so far
  bool rows_open_ = false;
  int32_t added_ = 0;  // rows of the open rows filled by AddRow
  GrayPage picture_;   // the whole picture, when the plan holds the page
  GrayPage block_;     // the block of rows, when the page streams
  RowTrim trim_;       // its top and bottom trim
  BitPage bits_;       // the packed page the blocks are halftoned into
};

}  // namespace kestrel
