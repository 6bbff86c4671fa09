// Printer streams for the preview tests, written by the filter's own stream
// functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/stream_decoder.h"
#include "printer/printer.h"
#include "support/test_util.h"

namespace kestrel::test {

// A packed page whose bytes differ from row to row, so that a lost or
// misplaced row shows.
struct PackedPage {
  int32_t line_bytes;
  int32_t rows;
  Bytes bits;
  PackedPage(int32_t lb, int32_t r) : line_bytes(lb), rows(r), bits(size_t(lb) * size_t(r)) {
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 13 + i / 7);
  }
};

// A whole job: prologue, the page `copies` times, trailer.
inline Bytes JobStream(const DocSettings& doc, const PackedPage& page, int32_t copies) {
  VectorSink sink;
  DrvStartDoc(doc, sink);
  DrvSendPage(doc, page.bits.data(), page.line_bytes, page.rows, copies, sink);
  DrvEndDoc(doc, sink);
  return sink.Bytes();
}

// The commands as letters, one per command: P prologue, D document trailer,
// L media lead, T media trail, F feed, B band, ? unknown bytes.
inline char KindLetter(preview::CommandKind kind) {
  switch (kind) {
    case preview::CommandKind::kPrologue: return 'P';
    case preview::CommandKind::kDocTrailer: return 'D';
    case preview::CommandKind::kMediaLead: return 'L';
    case preview::CommandKind::kMediaTrail: return 'T';
    case preview::CommandKind::kFeed: return 'F';
    case preview::CommandKind::kBand: return 'B';
    case preview::CommandKind::kUnknown: break;
  }
  return '?';
}

inline std::string Kinds(const std::vector<preview::Command>& commands) {
  std::string letters;
  for (const preview::Command& c : commands) letters += KindLetter(c.kind);
  return letters;
}

}  // namespace kestrel::test
