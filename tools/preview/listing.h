// The readable forms of a decoded printer stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "preview/stream_decoder.h"

namespace kestrel::preview {

// One line per command: offset in hex, command name, what it carries. Ends with
// "end of stream" at the stream's size, or, when decoding stopped, with the
// error at its offset.
std::string FormatListing(std::span<const uint8_t> bytes, const DecodedStream& decoded);

// The counts as one line of key=value words, for people and scripts alike.
std::string FormatSummary(const StreamSummary& summary);

// A length in printer dots as millimetres, exact and without trailing zeros
// ("30", "0.125").
std::string MillimetresOfDots(uint64_t dots);

}  // namespace kestrel::preview
