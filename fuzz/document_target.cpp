/*
 * Turns one fuzz input into media and settings, hands the remaining bytes to one of three paths,
 * and aborts when a result breaks a rule. Media that MediaValid refuses end the run before a path
 * is chosen. Records checks a stream against counts it keeps from record to record, while Image
 * and Slice each check a single page. Refused input is a normal outcome and simply returns.
 */
#include "fuzz/document_target.h"

#include <cstdio>
#include <cstdlib>

#include "documents/compose.h"
#include "documents/image_page.h"
#include "documents/placement.h"
#include "documents/render_protocol.h"

namespace kestrel::fuzz {
namespace {

using documents::ErrorKind;
using documents::Media;

// Aborts instead of returning an error, so that libFuzzer reports the input as a crash; unlike
// assert, it still works with NDEBUG defined.
void Require(bool holds, const char* fault) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_documents: %s\n", fault);
  std::abort();
}

uint16_t Word16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Media up to 128 dots wide, so that a roll page at its longest stays a few
// MiB; lengths up to 2047 dots (0: a roll); margins up to 31 dots.
Media MediaOf(const uint8_t* h) {
  Media m;
  m.width = 1 + Word16(h) % 128;
  m.length = Word16(h + 2) % 2048;
  m.left = h[4] % 32;
  m.right = h[5] % 32;
  m.top = h[6] % 32;
  m.bottom = h[7] % 32;
  return m;
}

void CheckPicture(const GrayPage& page, int32_t width, int32_t height) {
  Require(bool(page), "a page without pixels");
  Require(page.width() == width && page.rows() == height, "a page not of its placement's size");
  Require(page.width() % 8 == 0 && page.rows() % 8 == 0, "a page size not a multiple of 8");
}

void Records(const Media& media, const uint8_t* data, size_t size) {
  documents::PageRule rule;
  // Rounds up to the multiple of 8 that CheckPicture demands: 100 dots become 104. A roll's length
  // of 0 stays 0.
  rule.width = (media.width + 7) / 8 * 8;
  rule.height = (media.length + 7) / 8 * 8;
  // Only an odd left margin sets ranges. The second starts at page 4 or later, which leaves page 3
  // in a gap: a right margin of 0 gives {1, 2} and {4, 6}.
  if (media.left % 2 == 1) rule.ranges = {{1, 2}, {4 + media.right, 6 + media.right}};
  documents::MemorySource source(data, size);
  const JobContext job;
  documents::RecordReader reader(source, rule, job);
  if (reader.ReadHello() != documents::ParseResult::Ok) return;
  int32_t pages = 0;
  int32_t last = 0;
  for (;;) {
    documents::Record record;
    std::string detail;
    const documents::ParseResult r = reader.Next(record, detail);
    if (r == documents::ParseResult::Malformed) Require(!detail.empty(), "no reason given");
    if (r != documents::ParseResult::Ok) {
      // The record is new in each round, so a picture found here can only come from the call that
      // failed.
      Require(!record.picture, "a picture left from a failed record");
      return;
    }
    switch (record.type) {
      case documents::RecordType::Page:
        // For a roll the picture's own row count is passed, so its length is tested only for being
        // a multiple of 8; the bounds follow below.
        CheckPicture(record.picture, rule.width,
                     rule.height > 0 ? rule.height : record.picture.rows());
        Require(record.picture.rows() >= 8 && record.picture.rows() <= documents::kMaxMediaLength,
                "a roll page outside its bounds");
        // Since last starts at 0, the first page must be numbered 1 or higher, and a repeated
        // number fails too.
        Require(record.number > last, "page numbers not rising");
        Require(documents::PageSelected(rule.ranges, record.number), "a page not selected");
        last = record.number;
        ++pages;
        break;
      case documents::RecordType::End:
        Require(record.pages == pages, "an end that does not count the pages");
        return;
      case documents::RecordType::Error:
        Require(record.kind != ErrorKind::None, "an error of no kind");
        Require(record.text.size() <= documents::kMaxMessageBytes, "an error message too long");
        return;
      case documents::RecordType::Log:
        Require(record.text.size() <= documents::kMaxMessageBytes, "a log line too long");
        break;
    }
  }
}

void Image(documents::RenderSettings s, const uint8_t* data, size_t size) {
  s.image_pixels = int64_t{1} << 18;
  GrayPage page;
  documents::Error error;
  if (!documents::ImagePage(data, size, s, page, error)) {
    Require(error.kind != ErrorKind::None && !error.message.empty(), "a failure without reason");
    Require(!page, "a page left from a failure");
    return;
  }
  Require(page.width() == (s.media.width + 7) / 8 * 8, "a page not as wide as the media");
  // The media do not fix a roll's length, so for a roll only the checks in CheckPicture apply to
  // it.
  if (s.media.length > 0) {
    Require(page.rows() == (s.media.length + 7) / 8 * 8, "a page not as long as the media");
  }
  CheckPicture(page, page.width(), page.rows());
}

void Slice(const documents::RenderSettings& s, const uint8_t* data, size_t size) {
  if (size < 8) return;
  const double w = 1 + Word16(data) % 4096;
  const double h = 1 + Word16(data + 2) % 4096;
  const int32_t slice_w = data[4] % 160;
  const int32_t slice_h = data[5] % 160;
  // Runs from slice_w - 4 to slice_w + 11, so overlapping rows and even negative strides reach
  // CopySlice: slice_w 0 with byte 6 at 0 gives -4.
  const int32_t bytes_per_row = slice_w + data[6] % 16 - 4;
  documents::Placement p;
  if (!documents::PlacePage(w, h, s.media, s.scaling, s.orientation, p)) return;
  GrayPage page;
  if (!documents::NewWhitePicture(p.page_width, p.page_height, page)) return;
  const bool copied =
      documents::CopySlice(data + 8, size - 8, slice_w, slice_h, bytes_per_row, p, page);
  Require(!copied || bytes_per_row >= slice_w, "a slice with overlapping rows copied");
  CheckPicture(page, p.page_width, p.page_height);
}

}  // namespace

int FuzzDocuments(const uint8_t* data, size_t size) {
  if (size < kDocumentHeaderBytes) return 0;
  documents::RenderSettings s;
  s.media = MediaOf(data + 1);
  if (!documents::MediaValid(s.media)) return 0;
  s.scaling = documents::Scaling(data[9] % 5);
  s.orientation = documents::Orientation(3 + data[10] % 5);
  const uint8_t* rest = data + kDocumentHeaderBytes;
  const size_t left = size - kDocumentHeaderBytes;
  switch (data[0] % 4) {
    case 0: Records(s.media, rest, left); break;
    // The format must be set before the call, because Image takes its settings by value.
    case 1: s.format = documents::Format::Png, Image(s, rest, left); break;
    case 2: s.format = documents::Format::Jpeg, Image(s, rest, left); break;
    default: Slice(s, rest, left); break;
  }
  return 0;
}

}  // namespace kestrel::fuzz
