// What the numbers of the settings record stand for. The record keeps every
// number as it was read, since the log shows it so; the code that acts on a
// setting decodes its number once, where it reads it, into one of these.
#pragma once

#include <cstdint>

namespace kestrel {

// The paper (the mediaType setting): a continuous roll; labels found by their
// gap or by a black mark, aligned once per job or at every label; or paper
// the printer does not align. Every number but 0 to 5 is Other, which the
// printer frames like Unaligned but announces like Continuous.
enum class MediaType : uint8_t {
  Continuous = 0,
  GapPerJob = 1,
  GapPerLabel = 2,
  Unaligned = 3,
  MarkPerJob = 4,
  MarkPerLabel = 5,
  Other,
};

constexpr MediaType MediaTypeOf(int32_t code) {
  return code >= 0 && code <= 5 ? static_cast<MediaType>(code) : MediaType::Other;
}

// Labels or marked paper that the printer aligns once per job (1 and 4), and
// at every printed copy (2 and 5).
constexpr bool AlignedPerJob(MediaType media) {
  return media == MediaType::GapPerJob || media == MediaType::MarkPerJob;
}
constexpr bool AlignedPerLabel(MediaType media) {
  return media == MediaType::GapPerLabel || media == MediaType::MarkPerLabel;
}

// One side of the blank-margin trim, as its bit of the SavePaper mask.
enum class TrimSide : uint8_t { Top = 1, Bottom = 2, Right = 4, Left = 8 };

constexpr int32_t MaskBit(TrimSide side) { return static_cast<int32_t>(side); }

// The sides a SavePaper mask trims: its four low bits. The other bits trim
// nothing, whatever the mask's sign.
class TrimSides {
 public:
  constexpr TrimSides() = default;
  constexpr explicit TrimSides(int32_t mask) : bits_(static_cast<uint8_t>(mask & 15)) {}
  constexpr bool has(TrimSide side) const { return (bits_ & MaskBit(side)) != 0; }
  constexpr bool any() const { return bits_ != 0; }

 private:
  uint8_t bits_ = 0;
};

// The halftone mode (the mode setting): 0 dots at mid grey and darker, 1 at
// light grey and darker, 2 and 3 the dispersed and clustered 8 x 8 ordered
// dithers, 4 error diffusion. Any other number is LightThreshold.
enum class HalftoneMode : uint8_t {
  MidThreshold = 0,
  LightThreshold = 1,
  DispersedDither = 2,
  ClusteredDither = 3,
  ErrorDiffusion = 4,
};

constexpr HalftoneMode HalftoneModeOf(int32_t mode) {
  return mode >= 0 && mode <= 4 ? static_cast<HalftoneMode>(mode) : HalftoneMode::LightThreshold;
}

// What a page is halftoned with when error diffusion finds no memory for its
// state.
inline constexpr HalftoneMode kDiffusionFallback = HalftoneMode::DispersedDither;

// The turn of the picture (the rotate setting): 1 a half turn, 2 a quarter
// turn clockwise, 3 counter-clockwise; any other number none.
enum class Rotation : uint8_t { None, Half, Clockwise, CounterClockwise };

constexpr Rotation RotationOf(int32_t rotate) {
  switch (rotate) {
    case 1: return Rotation::Half;
    case 2: return Rotation::Clockwise;
    case 3: return Rotation::CounterClockwise;
    default: return Rotation::None;
  }
}

}  // namespace kestrel
