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

// A whole job: prologue, the page `copies` times, trailer.
inline Bytes JobStream(const DocSettings& doc, const BitPage& page, int32_t copies) {
  VectorSink sink;
  DrvStartDoc(doc, sink);
  DrvSendPage(doc, page, copies, sink, JobContext{});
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
