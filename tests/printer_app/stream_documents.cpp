/*
 * Decodes a received stream once, then copies out the bytes between one prologue command's offset
 * and the next.
 */
#include "printer_app/stream_documents.h"

#include "preview/stream_decoder.h"

namespace kestrel::test {

std::vector<Bytes> SplitDocuments(const Bytes& stream) {
  const preview::DecodedStream decoded = preview::DecodeStream(stream);
  std::vector<size_t> starts;
  for (const preview::Command& command : decoded.commands)
    if (command.kind == preview::CommandKind::kPrologue) starts.push_back(command.offset);
  std::vector<Bytes> documents;
  // The empty entry comes first and marks the result as bad: prologues at 10 and 50 in 80 bytes
  // give an empty document, then bytes 10-49 and 50-79.
  if (starts.empty() || starts[0] != 0 || decoded.error) documents.emplace_back();
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
    documents.emplace_back(stream.begin() + ptrdiff_t(starts[i]), stream.begin() + ptrdiff_t(end));
  }
  return documents;
}

}  // namespace kestrel::test
