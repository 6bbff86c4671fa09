/*
 * Turns the printer's byte stream into a list of commands and reports the first place where it
 * stops making sense. DecodeStream walks the bytes from the front: it matches the remaining bytes
 * against a table of opening sequences, hands a match to the decoder for its kind, and moves on by
 * the length that decoder reports. Bytes matching nothing are gathered into unknown runs. Commands
 * store offsets, not bytes, so BandRow and SummarizeStream must be given the same stream that was
 * decoded. CheckDocument then judges the order of the commands alone.
 */
#include "preview/stream_decoder.h"

#include <algorithm>
#include <array>
#include <bit>

#include "preview/text_format.h"

namespace kestrel::preview {
namespace {

// The decoder keeps its own copy of the printer's sequences, so that a fault in
// the stream writer is not mirrored by its checker.
constexpr uint8_t kPrologueStart[] = {0x10, 0xFF, 0xF1, 0x02};
constexpr uint8_t kDocTrailer[] = {0x10, 0xFF, 0xF1, 0x45};
constexpr uint8_t kMediaLead[] = {0x1F, 0x11, 0x51};
constexpr uint8_t kMediaTrail[] = {0x1D, 0x0C, 0x1F, 0x11, 0x50};
constexpr uint8_t kFeedStart[] = {0x1B, 0x4A};
constexpr uint8_t kBandStart[] = {0x1D, 0x76, 0x30};

// The prologue byte by byte; -1 marks the two bytes that carry settings.
constexpr std::array<int, kPrologueBytes> kPrologueLayout = {
    0x10, 0xFF, 0xF1, 0x02, 0x10, 0x40, 0x1F, 0x80, 0x01, -1, 0x10, 0xFF, 0x10, 0x00, -1};
// Indexes of the two -1 entries in kPrologueLayout; they must move together with the layout.
constexpr size_t kMediaCodeAt = 9;
constexpr size_t kDarknessAt = 14;
constexpr size_t kFeedBytes = 3;

// The first bytes by which each command is known. The fixed sequences are
// known only in full; a command with parameters is known by its opening bytes,
// and a wrong byte after them makes it malformed.
struct Introducer {
  CommandKind kind;
  std::span<const uint8_t> bytes;
};
// No entry is the beginning of another, so at most one can match and the order of the table does
// not affect decoding. A new entry has to keep that property, because MatchIntroducer takes the
// first match.
constexpr Introducer kIntroducers[] = {
    {CommandKind::kPrologue, kPrologueStart}, {CommandKind::kDocTrailer, kDocTrailer},
    {CommandKind::kMediaLead, kMediaLead},    {CommandKind::kMediaTrail, kMediaTrail},
    {CommandKind::kFeed, kFeedStart},         {CommandKind::kBand, kBandStart},
};

// "offset 18 (0x12)"
std::string At(size_t offset) { return Format("offset %zu (0x%zx)", offset, offset); }

// The text gets " at offset ..." appended, which is why callers that already name the command's
// own offset end theirs with a comma.
StreamError Malformed(size_t command_offset, size_t offset, const std::string& what) {
  return {ErrorKind::kMalformed, command_offset, offset,
          Format("%s at %s", what.c_str(), At(offset).c_str())};
}

// `present` of the `needed` `unit` of a command are in the stream.
StreamError CutShort(const char* what, size_t command_offset, size_t stream_end, uint64_t present,
                     uint64_t needed, const char* unit = "bytes") {
  // The error offset is the end of the stream, one past its last byte, not the start of the
  // command.
  return {ErrorKind::kTruncated, command_offset, stream_end,
          Format("%s at %s is cut short: the stream ends at %s with %llu of its %llu %s", what,
                 At(command_offset).c_str(), At(stream_end).c_str(),
                 static_cast<unsigned long long>(present), static_cast<unsigned long long>(needed),
                 unit)};
}

// The size test comes first because std::equal reads as many bytes from `rest` as the prefix has.
bool StartsWith(std::span<const uint8_t> rest, std::span<const uint8_t> prefix) {
  return rest.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), rest.begin());
}

// The result points into the constant table, so it stays valid for the whole run; null means no
// sequence is complete at this position.
const Introducer* MatchIntroducer(std::span<const uint8_t> rest) {
  for (const Introducer& intro : kIntroducers)
    if (StartsWith(rest, intro.bytes)) return &intro;
  return nullptr;
}

// The stream ends after the first bytes of some command: name every command it
// could have been.
std::optional<StreamError> CutInIntroducer(std::span<const uint8_t> rest, size_t at) {
  std::string names;
  for (const Introducer& intro : kIntroducers) {
    // The arguments are swapped compared with MatchIntroducer: here the remaining bytes must be a
    // strict beginning of the sequence. A stream ending in 10 FF F1 fits both the prologue and the
    // document trailer, and one ending in 1D fits both the media trail and the band.
    if (rest.size() >= intro.bytes.size() || !StartsWith(intro.bytes, rest)) continue;
    if (!names.empty()) names += " or ";
    names += CommandName(intro.kind);
  }
  if (names.empty()) return std::nullopt;
  return StreamError{ErrorKind::kTruncated, at, at + rest.size(),
                     Format("the stream ends at %s inside the opening bytes of a %s begun at %s",
                            At(at + rest.size()).c_str(), names.c_str(), At(at).c_str())};
}

// When `error` is set, DecodeStream drops `command`, so a decoder may return it half filled.
struct Step {
  Command command;
  std::optional<StreamError> error;
};

Step DecodePrologue(std::span<const uint8_t> rest, size_t at) {
  Command c{.kind = CommandKind::kPrologue, .offset = at, .length = kPrologueBytes};
  // The bytes present are checked before the length, so a prologue that is both wrong and cut
  // short is reported as malformed at its wrong byte.
  for (size_t i = 0; i < kPrologueBytes && i < rest.size(); ++i) {
    const int want = kPrologueLayout[i];
    if (want >= 0 && rest[i] != want)
      return {c, Malformed(at, at + i,
                           Format("document prologue at %s has %02X where %02X belongs",
                                  At(at).c_str(), rest[i], want))};
    // Only the media code is restricted; the darkness byte is accepted with any value.
    if (i == kMediaCodeAt && !MediaTypeOfCode(rest[i]))
      return {c, Malformed(at, at + i,
                           Format("document prologue at %s has media code %02X, none of "
                                  "10 20 30 40 50 60,",
                                  At(at).c_str(), rest[i]))};
  }
  if (rest.size() < kPrologueBytes)
    return {c, CutShort("document prologue", at, at + rest.size(), rest.size(), kPrologueBytes)};
  c.media_code = rest[kMediaCodeAt];
  c.darkness = rest[kDarknessAt];
  return {c, std::nullopt};
}

Step DecodeFeed(std::span<const uint8_t> rest, size_t at) {
  Command c{.kind = CommandKind::kFeed, .offset = at, .length = kFeedBytes};
  if (rest.size() < kFeedBytes)
    return {c, CutShort("feed", at, at + rest.size(), rest.size(), kFeedBytes)};
  // All values from 0 to 255 are legal, so a feed can fail only by being cut short.
  c.feed_dots = rest[2];
  return {c, std::nullopt};
}

Step DecodeBand(std::span<const uint8_t> rest, size_t at) {
  // `length` stays 0 until the picture size is known and proven present.
  Command c{.kind = CommandKind::kBand, .offset = at};
  // A wrong size mode is reported even if the rest of the header is missing, as in the prologue.
  if (rest.size() > 3 && rest[3] != 0)
    return {c, Malformed(at, at + 3,
                         Format("band at %s has size mode %02X, not 00 (normal size),",
                                At(at).c_str(), rest[3]))};
  if (rest.size() < kBandHeaderBytes)
    return {c, CutShort("band header", at, at + rest.size(), rest.size(), kBandHeaderBytes)};
  // Both sizes are little-endian: 30 00 gives 48 bytes, which is 384 dots across, and 2C 01 gives
  // 300 rows.
  c.width_bytes = rest[4] | uint32_t{rest[5]} << 8;
  c.rows = rest[6] | uint32_t{rest[7]} << 8;
  if (c.width_bytes == 0)
    return {c, Malformed(at, at + 4, Format("band at %s is 0 bytes wide", At(at).c_str()))};
  if (c.rows == 0)
    return {c, Malformed(at, at + 6, Format("band at %s has 0 rows", At(at).c_str()))};
  // At most 65535 * 65535 = 4294836225 bytes. The subtraction below cannot wrap, since the header
  // was just found to be complete.
  const uint64_t picture = uint64_t{c.width_bytes} * c.rows;
  const uint64_t present = rest.size() - kBandHeaderBytes;
  // This check is what lets BandRow and SummarizeStream slice the picture without testing bounds
  // again.
  if (present < picture)
    return {c, CutShort("band", at, at + rest.size(), present, picture, "picture bytes")};
  c.picture_offset = at + kBandHeaderBytes;
  c.length = kBandHeaderBytes + static_cast<size_t>(picture);
  return {c, std::nullopt};
}

Step DecodeCommand(const Introducer& intro, std::span<const uint8_t> rest, size_t at) {
  switch (intro.kind) {
    case CommandKind::kPrologue: return DecodePrologue(rest, at);
    case CommandKind::kFeed: return DecodeFeed(rest, at);
    case CommandKind::kBand: return DecodeBand(rest, at);
    // The fixed sequences were already matched in full, so there is nothing left to check and
    // their length is that of the introducer.
    default:
      return {{.kind = intro.kind, .offset = at, .length = intro.bytes.size()}, std::nullopt};
  }
}

// Extends the last command if it is an unknown run ending right at `at`, otherwise starts a new
// one. Three stray bytes at 18, 19 and 20 become one command with offset 18 and length 3.
void AddUnknownByte(std::vector<Command>& commands, size_t at) {
  if (!commands.empty()) {
    Command& last = commands.back();
    if (last.kind == CommandKind::kUnknown && last.offset + last.length == at) {
      ++last.length;
      return;
    }
  }
  commands.push_back({.kind = CommandKind::kUnknown, .offset = at, .length = 1});
}

}  // namespace

const char* CommandName(CommandKind kind) {
  switch (kind) {
    case CommandKind::kPrologue: return "document prologue";
    case CommandKind::kDocTrailer: return "document trailer";
    case CommandKind::kMediaLead: return "media lead";
    case CommandKind::kMediaTrail: return "media trail";
    case CommandKind::kFeed: return "feed";
    case CommandKind::kBand: return "band";
    case CommandKind::kUnknown: break;
  }
  return "unknown bytes";
}

DecodedStream DecodeStream(std::span<const uint8_t> bytes) {
  DecodedStream out;
  size_t at = 0;
  // Each pass either stops or advances by at least one byte, and no decoder returns a length
  // beyond the end of `rest`, so the loop ends with `at` no larger than the stream.
  while (at < bytes.size()) {
    const std::span<const uint8_t> rest = bytes.subspan(at);
    const Introducer* intro = MatchIntroducer(rest);
    if (intro == nullptr) {
      // This has to come before the byte is counted as unknown: a lone 1B at the very end is
      // reported as a cut-off feed, not as a stray byte.
      out.error = CutInIntroducer(rest, at);
      if (out.error) break;
      AddUnknownByte(out.commands, at++);
      continue;
    }
    Step step = DecodeCommand(*intro, rest, at);
    if (step.error) {
      out.error = std::move(step.error);
      break;
    }
    out.commands.push_back(step.command);
    at += step.command.length;
  }
  return out;
}

// Looks only at the commands, so a decoding error has to be examined separately by the caller.
// Unknown runs between prologue and trailer do not count as a fault here.
std::optional<StreamError> CheckDocument(const std::vector<Command>& commands, size_t stream_size) {
  if (commands.empty() || commands.front().kind != CommandKind::kPrologue) {
    const char* first = commands.empty() ? "nothing" : CommandName(commands.front().kind);
    return StreamError{ErrorKind::kMalformed, 0, 0,
                       Format("the stream begins with %s instead of the document prologue at %s",
                              first, At(0).c_str())};
  }
  for (size_t i = 1; i < commands.size(); ++i) {
    const Command& c = commands[i];
    // Tested before the trailer rule, so a prologue that follows the trailer is reported as a
    // second prologue.
    if (c.kind == CommandKind::kPrologue)
      return Malformed(c.offset, c.offset, "a second document prologue");
    if (commands[i - 1].kind == CommandKind::kDocTrailer)
      return Malformed(c.offset, c.offset,
                       Format("%s after the document trailer", CommandName(c.kind)));
  }
  if (commands.back().kind != CommandKind::kDocTrailer)
    return StreamError{ErrorKind::kTruncated, stream_size, stream_size,
                       Format("the stream ends at %s without the document trailer 10 FF F1 45",
                              At(stream_size).c_str())};
  return std::nullopt;
}

// Also serves DecodePrologue as the test for a valid code, so a code added here becomes acceptable
// in streams too.
std::optional<int> MediaTypeOfCode(uint8_t code) {
  switch (code) {
    case 0x10: return 0;
    case 0x20: return 1;
    case 0x30: return 2;
    case 0x40: return 3;
    case 0x50: return 4;
    case 0x60: return 5;
    default: return std::nullopt;
  }
}

std::span<const uint8_t> BandRow(std::span<const uint8_t> bytes, const Command& band,
                                 uint32_t row) {
  // `row` must be below band.rows. With the picture at 26 and 48 bytes per row, row 2 starts at 26
  // + 2 * 48 = 122. The result is a view into `bytes` and lives no longer than they do.
  return bytes.subspan(band.picture_offset + size_t{row} * band.width_bytes, band.width_bytes);
}

StreamSummary SummarizeStream(std::span<const uint8_t> bytes,
                              const std::vector<Command>& commands) {
  StreamSummary s;
  for (const Command& c : commands) {
    switch (c.kind) {
      case CommandKind::kPrologue: ++s.prologues; break;
      case CommandKind::kDocTrailer: ++s.doc_trailers; break;
      case CommandKind::kMediaLead: ++s.media_leads; break;
      case CommandKind::kMediaTrail: ++s.media_trails; break;
      case CommandKind::kFeed:
        ++s.feeds;
        s.feed_dots += c.feed_dots;
        break;
      case CommandKind::kBand:
        // The first band sets the minimum, since starting from 0 would keep it at 0; `bands` must
        // therefore be incremented only after this.
        s.min_width_bytes =
            s.bands == 0 ? c.width_bytes : std::min(s.min_width_bytes, c.width_bytes);
        s.max_width_bytes = std::max(s.max_width_bytes, c.width_bytes);
        ++s.bands;
        s.band_rows += c.rows;
        // The length less the header is exactly the picture. Each set bit is one dot, so a byte F0
        // adds 4.
        for (uint8_t b : bytes.subspan(c.picture_offset, c.length - kBandHeaderBytes))
          s.dots += static_cast<uint64_t>(std::popcount(b));
        break;
      case CommandKind::kUnknown:
        ++s.unknown_runs;
        s.unknown_bytes += c.length;
        break;
    }
  }
  return s;
}

}  // namespace kestrel::preview
