// The printer command stream: every byte that goes to the printer is written
// by the functions below, through the sink the caller supplies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/doc_settings.h"
#include "core/job_context.h"
#include "core/pages.h"
#include "printer/output_sink.h"

namespace kestrel {

// The printer's fixed sequences.
inline constexpr uint8_t kMediaLeadSeq[] = {0x1F, 0x11, 0x51};
inline constexpr uint8_t kMediaTrailSeq[] = {0x1D, 0x0C, 0x1F, 0x11, 0x50};
inline constexpr uint8_t kDocTrailSeq[] = {0x10, 0xFF, 0xF1, 0x45};

// Rows of one GS v 0 band.
inline constexpr int32_t kBandRows = 24;

// Room for the largest framing call: a prologue or trailer with a feed of the
// largest 16-bit setting, 32767 mm in 1093 commands.
inline constexpr size_t kFrameCapacity = 4096;

// Stores the ESC J commands for `mm` millimetres at `dest` (room for
// 3 x ceil(mm / 30) bytes) and returns the bytes stored; 0 for mm <= 0.
int32_t appendFeedCmd(uint8_t* dest, int32_t mm);

// Writes the document prologue and what the media type adds after it.
void DrvStartDoc(const DocSettings& settings, OutputSink& out);
// Writes the page `copies` times, each copy framed; nothing for copies <= 0.
// Once the job is cancelled or the output has failed no further copy starts.
void DrvSendPage(const DocSettings& settings, const BitPage& bits, int32_t copies, OutputSink& out,
                 const JobContext& job);
// Writes what the media type puts before the trailer, then the trailer.
void DrvEndDoc(const DocSettings& settings, OutputSink& out);

// The framing of one printed copy; nothing is written when it has no bytes.
void DrvStartPage(const DocSettings& settings, OutputSink& out);
void DrvEndPage(const DocSettings& settings, OutputSink& out);
// Writes the packed page as GS v 0 bands of 24 rows, each as header and
// picture bytes; nothing for a page with line_bytes < 1 or rows < 1. Once the
// job is cancelled or the output has failed no further band starts.
void BitmapPrintCmdPOS(const BitPage& bits, OutputSink& out, const JobContext& job);

// Whether the job's stream has come to its end early: the job was cancelled
// or the printer's output failed.
inline bool StreamStopped(const OutputSink& out, const JobContext& job) {
  return out.Failed() || job.Cancelled();
}

}  // namespace kestrel
