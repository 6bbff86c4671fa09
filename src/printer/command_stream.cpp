/*
 * Builds the printer's byte stream: the framing of the document and of each copy, and the picture
 * as a run of raster bands. Each framing function collects its bytes in a Frame and hands them
 * over in one write, using feeds for continuous media and fixed sequences for aligned media. Media
 * aligned per job get their lead sequence once in DrvStartDoc when LabelLocate is 0, otherwise
 * before each copy in DrvStartPage. DrvSendPage repeats the page framing and bands per copy; its
 * caller supplies the document framing.
 */
#include <cstring>

#include "core/setting_types.h"
#include "printer/printer.h"

namespace kestrel {
namespace {

// One framing call's bytes, handed to the printer in a single write.
struct Frame {
  uint8_t bytes[kFrameCapacity] = {};
  size_t length = 0;

  void Append(const uint8_t* data, size_t size) {
    // The copy is unchecked, so anything added to a framing call must also be counted in the
    // static_assert on kFrameCapacity.
    std::memcpy(bytes + length, data, size);
    length += size;
  }
  // Takes the length from the array's type, so it needs the array itself and not a pointer to it.
  template <size_t N>
  void Append(const uint8_t (&seq)[N]) {
    Append(seq, N);
  }
  void Feed(int16_t mm) { length += static_cast<size_t>(appendFeedCmd(bytes + length, mm)); }
  void WriteTo(OutputSink& out) const {
    if (length > 0) out.Write(bytes, length);
  }
};

// The fields are 16-bit, so a feed is at most 1093 commands: every framing
// call fits its buffer, and no feed is ever shortened.
static_assert(kFrameCapacity >= 15 + 3 * ((INT16_MAX + 29) / 30) + 5 + 4);

// The media code of the prologue: 0x20 to 0x60 for the media types 1 to 5,
// 0x10 for any other.
uint8_t MediaCode(MediaType media) {
  return media == MediaType::Other ? uint8_t{0x10}
                                   : static_cast<uint8_t>(0x10 * (static_cast<int>(media) + 1));
}

}  // namespace

int32_t appendFeedCmd(uint8_t* dest, int32_t mm) {
  int32_t count = 0;
  for (; mm > 0; mm -= 30) {
    // A command covers at most 30 mm, 240 dots at 8 per millimetre, so that the count fits one
    // byte. For example, 70 mm gives counts of 240, 240 and 80, 9 bytes in all.
    const int32_t dots = mm > 30 ? 240 : mm * 8;
    dest[count++] = 0x1B;
    dest[count++] = 0x4A;
    dest[count++] = static_cast<uint8_t>(dots);
  }
  return count;
}

void DrvStartDoc(const DocSettings& settings, OutputSink& out) {
  const MediaType media = MediaTypeOf(settings.mediaType);
  Frame frame;
  // Only the tenth and fifteenth bytes vary: the media code and the low byte of the darkness. The
  // 15 in the static_assert above is this array's length.
  const uint8_t prologue[] = {
      0x10, 0xFF, 0xF1, 0x02, 0x10,
      0x40, 0x1F, 0x80, 0x01, MediaCode(media),
      0x10, 0xFF, 0x10, 0x00, static_cast<uint8_t>(settings.darkness & 0xFF)};
  frame.Append(prologue);
  if (media == MediaType::Continuous) {
    frame.Feed(settings.FeedBefDoc);
  } else if (AlignedPerJob(media) && settings.LabelLocate == 0) {
    frame.Append(kMediaLeadSeq);
  }
  frame.WriteTo(out);
}

void DrvStartPage(const DocSettings& settings, OutputSink& out) {
  const MediaType media = MediaTypeOf(settings.mediaType);
  Frame frame;
  if (media == MediaType::Continuous) {
    frame.Feed(settings.FeedBefPage);
  } else if ((AlignedPerJob(media) && settings.LabelLocate != 0) || AlignedPerLabel(media)) {
    frame.Append(kMediaLeadSeq);
  }
  frame.WriteTo(out);
}

void DrvEndPage(const DocSettings& settings, OutputSink& out) {
  const MediaType media = MediaTypeOf(settings.mediaType);
  Frame frame;
  // Media aligned per job add nothing here; their trail sequence waits for DrvEndDoc.
  if (media == MediaType::Continuous) {
    frame.Feed(settings.FeedAftPage);
  } else if (AlignedPerLabel(media)) {
    frame.Append(kMediaTrailSeq);
  }
  frame.WriteTo(out);
}

void DrvEndDoc(const DocSettings& settings, OutputSink& out) {
  const MediaType media = MediaTypeOf(settings.mediaType);
  Frame frame;
  if (media == MediaType::Continuous) {
    frame.Feed(settings.FeedAftDoc);
  } else if (AlignedPerJob(media)) {
    frame.Append(kMediaTrailSeq);
  }
  frame.Append(kDocTrailSeq);
  frame.WriteTo(out);
}

void BitmapPrintCmdPOS(const BitPage& page, OutputSink& out, const JobContext& job) {
  const uint8_t* bits = page.data();
  const int32_t line_bytes = page.line_bytes();
  const int32_t rows = page.rows();
  if (line_bytes < 1 || rows < 1) return;
  // The width in bytes goes low byte first: 300 is sent as 0x2C, 0x01. The row count is filled in
  // for each band.
  uint8_t header[8] = {0x1D,
                       0x76,
                       0x30,
                       0x00,
                       static_cast<uint8_t>(line_bytes & 0xFF),
                       static_cast<uint8_t>((line_bytes >> 8) & 0xFF),
                       0,
                       0};
  const size_t row_bytes = static_cast<size_t>(line_bytes);
  // A cancelled job stops between bands, never inside one.
  for (int32_t top = 0; top < rows && !StreamStopped(out, job); top += kBandRows) {
    // The last band is cut to the rows left, so the write does not read past the page: 50 rows go
    // out as 24, 24 and 2.
    const int32_t band_rows = rows - top < kBandRows ? rows - top : kBandRows;
    header[6] = static_cast<uint8_t>(band_rows);
    out.Write(header, sizeof header);
    out.Write(bits + row_bytes * static_cast<size_t>(top),
              row_bytes * static_cast<size_t>(band_rows));
  }
}

void DrvSendPage(const DocSettings& settings, const BitPage& bits, int32_t copies, OutputSink& out,
                 const JobContext& job) {
  for (int32_t copy = 0; copy < copies && !StreamStopped(out, job); ++copy) {
    DrvStartPage(settings, out);
    BitmapPrintCmdPOS(bits, out, job);
    // Runs even when the bands stopped early, so a copy that was begun still gets its closing
    // framing.
    DrvEndPage(settings, out);
  }
}

}  // namespace kestrel
