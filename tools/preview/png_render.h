// Draws what the paper would show for a decoded printer stream, as a PNG file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "preview/stream_decoder.h"

namespace kestrel::preview {

// The picture: a grey frame around the paper. The paper is as wide as the
// widest band (at least kMinPaperDots) with one pixel per dot; bands are
// stacked top to bottom as printed, left-aligned, and a feed is blank paper
// with a blue strip in the left margin. A media lead puts a green tick in the
// left margin on the rows that follow it, a media trail a red tick on the rows
// before it.
inline constexpr uint32_t kMarginLeft = 16;
inline constexpr uint32_t kMarginRight = 4;
inline constexpr uint32_t kMarginTop = 4;
inline constexpr uint32_t kMarginBottom = 4;
inline constexpr uint32_t kTickRows = 3;
inline constexpr uint32_t kMinPaperDots = 64;
// Taller pictures are refused; common PNG readers stop at this height.
inline constexpr uint64_t kMaxPictureRows = 1000000;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kPaperColour{255, 255, 255};
inline constexpr Rgb kDotColour{0, 0, 0};
inline constexpr Rgb kMarginColour{200, 200, 200};
inline constexpr Rgb kFeedColour{120, 170, 230};
inline constexpr Rgb kLeadColour{0, 160, 0};
inline constexpr Rgb kTrailColour{210, 0, 0};

// Writes the picture of `commands` (decoded from `bytes`) to `path`. Returns
// nothing on success, else a message; a file that could not be finished is
// removed.
std::optional<std::string> RenderPaperPng(std::span<const uint8_t> bytes,
                                          const std::vector<Command>& commands,
                                          const std::string& path);

}  // namespace kestrel::preview
