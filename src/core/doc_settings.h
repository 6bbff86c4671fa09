// The job's settings record and the one narrowing rule that fills it.
#pragma once

#include <cstdint>

namespace kestrel {

// Every setting of a job, in record order, each the number as it was read
// (setting_types.h says what the numbers mean). A cleared record is all 0; the
// settings sources fill it once before the page loop, and the pages read it.
// speed, feed, gap_height, gap_offset, cutter, cash_drawer, buzzer,
// page_front_logo and page_tail_logo are read and logged, but no stage acts on
// them.
struct DocSettings {
  int16_t speed;
  int16_t darkness;
  int16_t mediaType;
  int16_t max_width;
  int16_t width_mm;
  int16_t height_mm;
  int16_t rotate;
  int16_t MirrorImage;
  int16_t NegativeImage;
  int16_t feed;
  int16_t gap_height;
  int16_t gap_offset;
  int16_t horizontal;
  int16_t vertical;
  int16_t mode;
  int16_t SavePaper;
  int16_t LabelLocate;
  int16_t FeedBefDoc;
  int16_t FeedAftDoc;
  int16_t FeedBefPage;
  int16_t FeedAftPage;
  int16_t cutter;
  int16_t cash_drawer;
  int16_t buzzer;
  int16_t page_front_logo;
  int16_t page_tail_logo;
};

// Keeps the low 16 bits of a 32-bit number, two's complement (70000 -> 4464,
// 40000 -> -25536). Every store of a wider number into a setting goes here.
constexpr int16_t low16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

}  // namespace kestrel
