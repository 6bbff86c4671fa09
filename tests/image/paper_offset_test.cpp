// The paper offset: dot shifts in the page copy (16-bit), the byte and row
// shift of the packed page, shifts of the whole size or more, the refused
// working page.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "filter/doc_settings.h"
#include "filter/page_memory.h"
#include "image/image.h"
#include "image/picture_fixture.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::AllocationRecorder;
using test::Bytes;
using test::BytesEqual;

// A packed page whose every byte is nonzero and tells its place.
Bytes Numbered(int32_t line_bytes, int32_t rows) {
  Bytes bits;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < line_bytes; ++c)
      bits.push_back(uint8_t((r * line_bytes + c) % 251 + 1));
  return bits;
}

// Byte (r, c) of the moved page is byte (r - down, c - across) of the old
// one, or `fill` where that lies outside it.
Bytes Moved(const Bytes& old, int32_t line_bytes, int32_t rows, int32_t across, int32_t down,
            uint8_t fill) {
  Bytes moved;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < line_bytes; ++c) {
      const int32_t from_r = r - down, from_c = c - across;
      const bool inside = from_r >= 0 && from_r < rows && from_c >= 0 && from_c < line_bytes;
      moved.push_back(inside ? old[size_t(from_r * line_bytes + from_c)] : fill);
    }
  return moved;
}

struct OffsetCase {
  const char* name;
  int16_t horizontal, vertical, width_mm;
  int32_t line_bytes, rows;
  int16_t dots_across, dots_down;  // the page copy's fields afterwards
  int32_t across, down;            // how the page moves, bytes and rows
  size_t working_pages;
};

class PaperOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(PaperOffset, MovesThePageByTheOffsetsAndTheCentringTerm) {
  const OffsetCase& t = GetParam();
  DocSettings page = test::ExpectedBuiltinSettings();
  page.horizontal = t.horizontal;
  page.vertical = t.vertical;
  page.width_mm = t.width_mm;
  const Bytes before = Numbered(t.line_bytes, t.rows);
  Bytes bits = before;
  AllocationRecorder allocations;
  ApplyPaperOffset(bits.data(), t.line_bytes, t.rows, page);
  EXPECT_EQ(page.horizontal, t.dots_across);
  EXPECT_EQ(page.vertical, t.dots_down);
  EXPECT_EQ(allocations.Requests(BufferKind::OffsetCopy).size(), t.working_pages);
  EXPECT_TRUE(BytesEqual(bits, Moved(before, t.line_bytes, t.rows, t.across, t.down, 0)));
}

INSTANTIATE_TEST_SUITE_P(
    ApplyPaperOffset, PaperOffset,
    ::testing::Values(
        OffsetCase{"NoOffsetAsWideAsThePaper", 0, 0, 72, 72, 4, 0, 0, 0, 0, 0},
        OffsetCase{"Right1mm", 1, 0, 72, 72, 4, 8, 0, 1, 0, 1},
        OffsetCase{"Left1mm", -1, 0, 72, 72, 4, -8, 0, -1, 0, 1},
        OffsetCase{"OneMmNarrowerGives4DotsNoByte", 0, 0, 73, 72, 4, 4, 0, 0, 0, 0},
        OffsetCase{"ThreeMmNarrowerGives12DotsOneByte", 0, 0, 75, 72, 4, 12, 0, 1, 0, 1},
        OffsetCase{"Minus12DotsIsOneByteLeft", -3, 0, 75, 72, 4, -12, 0, -1, 0, 1},
        OffsetCase{"LeftCancelsTheCentring", -1, 0, 74, 72, 4, 0, 0, 0, 0, 0},
        OffsetCase{"BuiltinPaperWidth210", 0, 0, 210, 72, 4, 552, 0, 69, 0, 1},
        OffsetCase{"Down2mm", 0, 2, 72, 72, 100, 0, 16, 0, 16, 1},
        OffsetCase{"Up2mm", 0, -2, 72, 72, 100, 0, -16, 0, -16, 1},
        OffsetCase{"DownPastTheEndStillRight", 1, 13, 72, 72, 100, 8, 104, 1, 0, 1},
        OffsetCase{"AcrossPastTheEndStillDown", 100, 1, 72, 72, 100, 800, 8, 0, 8, 1},
        OffsetCase{"TimesEightNarrowedTo16Bits", 8193, 8194, 72, 72, 100, 8, 16, 1, 16, 1},
        OffsetCase{"SumNarrowedTo16Bits", 4095, 0, 12, 8, 4, -32760, 0, 0, 0, 1}),
    test::CaseName());

TEST(ApplyPaperOffset, BuiltinPaperKeepsTheFirst3BytesAtBytes69To71) {
  DocSettings page = test::ExpectedBuiltinSettings();
  const Bytes before = Numbered(72, 2);
  Bytes bits = before;
  ApplyPaperOffset(bits.data(), 72, 2, page);
  for (size_t r = 0; r < 2; ++r) {
    const Bytes row(bits.begin() + ptrdiff_t(r * 72), bits.begin() + ptrdiff_t(r * 72 + 72));
    const Bytes old(before.begin() + ptrdiff_t(r * 72), before.begin() + ptrdiff_t(r * 72 + 3));
    EXPECT_TRUE(BytesEqual(row, test::Cat({test::Repeat(0, 69), old}))) << "row " << r;
  }
}

TEST(SetPaperOffset, FillsWhatItLeavesWithTheFillByte) {
  const Bytes before = Numbered(6, 10);
  Bytes bits = before;
  SetPaperOffset(bits.data(), 6, 10, 0xAA, 2, -3);
  EXPECT_TRUE(BytesEqual(bits, Moved(before, 6, 10, 2, -3, 0xAA)));
  bits = before;
  SetPaperOffset(bits.data(), 6, 10, 0xAA, -5, 9);
  EXPECT_TRUE(BytesEqual(bits, Moved(before, 6, 10, -5, 9, 0xAA)));
}

TEST(SetPaperOffset, IgnoresShiftsOfTheWholeSizeOrMore) {
  const Bytes before = Numbered(6, 10);
  for (const auto& [across, down] : {std::pair{6, 10}, std::pair{-6, -10},
                                     std::pair{INT_MIN, INT_MIN}, std::pair{INT_MAX, INT_MAX}}) {
    Bytes bits = before;
    SetPaperOffset(bits.data(), 6, 10, 0xAA, across, down);
    EXPECT_TRUE(BytesEqual(bits, before)) << across << " bytes, " << down << " rows";
  }
}

TEST(SetPaperOffset, LeavesThePageUnshiftedWhenTheWorkingPageIsRefused) {
  AllocationRecorder refuse(BufferKind::OffsetCopy);
  const Bytes before = Numbered(6, 10);
  Bytes bits = before;
  SetPaperOffset(bits.data(), 6, 10, 0, 1, 1);
  EXPECT_EQ(refuse.Requests(BufferKind::OffsetCopy), std::vector<uint64_t>{60});
  EXPECT_TRUE(BytesEqual(bits, before));
}

}  // namespace
}  // namespace kestrel
