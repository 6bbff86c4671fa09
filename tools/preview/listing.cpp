/*
 * Turns decoded commands and their counts into text. The listing gives each command a description
 * chosen by its kind, then adds a closing line for the end or the error, so commands decoded
 * before an error still appear. Raw bytes are cut from the stream by a command's offset and
 * length, so the span passed in must be the one that was decoded.
 */
#include "preview/listing.h"

#include <algorithm>

#include "preview/text_format.h"

namespace kestrel::preview {
namespace {

// Unknown runs show at most this many of their bytes.
constexpr size_t kUnknownBytesShown = 16;

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string hex;
  for (uint8_t b : bytes) hex += Format(hex.empty() ? "%02X" : " %02X", b);
  return hex;
}

std::string DescribePrologue(const Command& c) {
  // A code that maps to no media type is listed as mediaType -1 rather than dropped.
  const int media_type = MediaTypeOfCode(c.media_code).value_or(-1);
  return Format("media code %02X = mediaType %d%s, darkness %02X (%u)", c.media_code, media_type,
                media_type == 0 ? " (or any value outside 1 to 5)" : "", c.darkness, c.darkness);
}

std::string DescribeUnknown(std::span<const uint8_t> bytes, const Command& c) {
  // A run of 20 bytes prints its length, the first 16 bytes and " ..."; one of 16 or fewer prints
  // whole.
  const size_t shown = std::min(c.length, kUnknownBytesShown);
  return Format("%zu byte%s not understood: %s%s", c.length, c.length == 1 ? "" : "s",
                HexBytes(bytes.subspan(c.offset, shown)).c_str(), shown < c.length ? " ..." : "");
}

std::string Describe(std::span<const uint8_t> bytes, const Command& c) {
  switch (c.kind) {
    case CommandKind::kPrologue: return DescribePrologue(c);
    case CommandKind::kFeed:
      return Format("%u dots = %s mm", c.feed_dots, MillimetresOfDots(c.feed_dots).c_str());
    case CommandKind::kBand:
      // A byte holds 8 dots, one a bit, which is also the number of dots in a millimetre, so that
      // constant serves here: 72 bytes give 576 dots.
      return Format("%u bytes = %u dots wide, %u row%s", c.width_bytes, c.width_bytes * kDotsPerMm,
                    c.rows, c.rows == 1 ? "" : "s");
    case CommandKind::kUnknown: return DescribeUnknown(bytes, c);
    default: return HexBytes(bytes.subspan(c.offset, c.length));
  }
}

std::string Line(size_t offset, const char* name, const std::string& text) {
  return Format("%08zx  %-17s  ", offset, name) + text + "\n";
}

}  // namespace

std::string FormatListing(std::span<const uint8_t> bytes, const DecodedStream& decoded) {
  std::string listing;
  for (const Command& c : decoded.commands)
    listing += Line(c.offset, CommandName(c.kind), Describe(bytes, c));
  if (decoded.error)
    listing += Line(decoded.error->command_offset, "stopped", decoded.error->message);
  else
    listing += Line(bytes.size(), "end of stream", Format("%zu bytes", bytes.size()));
  return listing;
}

std::string FormatSummary(const StreamSummary& s) {
  // Bands of one width give a single number such as 72, mixed ones a range such as 48-72. Neither
  // holds a space, which would split the summary's key=value word.
  const std::string widths = s.min_width_bytes == s.max_width_bytes
                                 ? Format("%u", s.max_width_bytes)
                                 : Format("%u-%u", s.min_width_bytes, s.max_width_bytes);
  return Format(
      "summary: prologues=%zu trailers=%zu media-leads=%zu media-trails=%zu feeds=%zu "
      "feed-dots=%llu feed-mm=%s bands=%zu rows=%llu width-bytes=%s dots=%llu "
      "unknown-bytes=%llu\n",
      s.prologues, s.doc_trailers, s.media_leads, s.media_trails, s.feeds,
      static_cast<unsigned long long>(s.feed_dots), MillimetresOfDots(s.feed_dots).c_str(), s.bands,
      static_cast<unsigned long long>(s.band_rows), widths.c_str(),
      static_cast<unsigned long long>(s.dots), static_cast<unsigned long long>(s.unknown_bytes));
}

std::string MillimetresOfDots(uint64_t dots) {
  // The remainder picks its decimals by index, so nothing is rounded: 241 dots are 30 whole
  // millimetres and 1 dot over, giving "30.125". The table needs an entry for each remainder, so
  // it must change along with kDotsPerMm.
  static const char* const kEighths[] = {"", ".125", ".25", ".375", ".5", ".625", ".75", ".875"};
  return Format("%llu%s", static_cast<unsigned long long>(dots / kDotsPerMm),
                kEighths[dots % kDotsPerMm]);
}

}  // namespace kestrel::preview
