// Decodes the printer stream of kestrel's printer into its commands: the
// document prologue and trailer, the media framing sequences, ESC J feeds and
// GS v 0 bands. The decoder never trusts the stream: every size it reads is
// checked against the bytes that are really there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrel::preview {

enum class CommandKind {
  kPrologue,    // 10 FF F1 02 10 40 1F 80 01 m 10 FF 10 00 d
  kDocTrailer,  // 10 FF F1 45
  kMediaLead,   // 1F 11 51
  kMediaTrail,  // 1D 0C 1F 11 50
  kFeed,        // 1B 4A n
  kBand,        // 1D 76 30 00 xL xH yL yH, then xL..xH * yL..yH picture bytes
  kUnknown,     // a run of bytes that start no command this printer knows
};

// One decoded command. `offset` and `length` cover all its bytes in the
// stream; the other fields hold what its kind carries.
struct Command {
  CommandKind kind = CommandKind::kUnknown;
  size_t offset = 0;
  size_t length = 0;
  uint8_t media_code = 0;     // kPrologue
  uint8_t darkness = 0;       // kPrologue
  uint8_t feed_dots = 0;      // kFeed
  uint32_t width_bytes = 0;   // kBand, 1 to 65535
  uint32_t rows = 0;          // kBand, 1 to 65535
  size_t picture_offset = 0;  // kBand: offset of the first picture byte
};

enum class ErrorKind {
  kTruncated,  // the stream ends inside a command
  kMalformed,  // a command holds a byte it cannot hold
};

struct StreamError {
  ErrorKind kind = ErrorKind::kMalformed;
  size_t command_offset = 0;  // where the faulty command begins
  size_t offset = 0;          // the faulty byte, or the end of the stream when truncated
  std::string message;        // one line naming the command and both offsets
};

struct DecodedStream {
  std::vector<Command> commands;     // every command before the error, in stream order
  std::optional<StreamError> error;  // decoding stops at the first error
};

// Printer dots per millimetre.
inline constexpr int kDotsPerMm = 8;
// Bytes of the fixed commands.
inline constexpr size_t kPrologueBytes = 15;
inline constexpr size_t kBandHeaderBytes = 8;

// The name of a kind as listings and messages show it ("band", "feed", ...).
const char* CommandName(CommandKind kind);

// Splits `bytes` into commands; a run of bytes that begins no known command
// becomes one kUnknown command, a faulty or cut-off command ends decoding with
// an error.
DecodedStream DecodeStream(std::span<const uint8_t> bytes);

// Checks the document shape of a decoded whole stream of `stream_size` bytes:
// one prologue at offset 0, one trailer as the last command. Returns the first
// fault found, nothing for a sound document.
std::optional<StreamError> CheckDocument(const std::vector<Command>& commands, size_t stream_size);

// The mediaType setting that writes media code `code`, nothing for a code the
// printer does not have. Code 10 also stands for every value outside 1 to 5.
std::optional<int> MediaTypeOfCode(uint8_t code);

// The `row`-th picture row of `band` (width_bytes bytes, most significant bit
// leftmost, set bit a dot); `bytes` is the stream the band was decoded from.
std::span<const uint8_t> BandRow(std::span<const uint8_t> bytes, const Command& band, uint32_t row);

// Counts over a decoded stream.
struct StreamSummary {
  size_t prologues = 0;
  size_t doc_trailers = 0;
  size_t media_leads = 0;
  size_t media_trails = 0;
  size_t feeds = 0;
  uint64_t feed_dots = 0;
  size_t bands = 0;
  uint64_t band_rows = 0;
  uint32_t min_width_bytes = 0;  // 0 when there is no band
  uint32_t max_width_bytes = 0;
  uint64_t dots = 0;  // set bits in all picture bytes
  size_t unknown_runs = 0;
  uint64_t unknown_bytes = 0;
};

StreamSummary SummarizeStream(std::span<const uint8_t> bytes, const std::vector<Command>& commands);

}  // namespace kestrel::preview
