// The paper offset: the shift in dots (16-bit), the widening of a
// narrow page that moves right, the byte and row shift of the packed page,
// shifts of the whole size or more, the refused wide and working pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/doc_settings.h"
#include "image/image.h"
#include "image/picture_fixture.h"
#include "support/test_job.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::BitPageOf;
using test::Bytes;
using test::BytesEqual;
using test::PageBytes;
using test::TestJob;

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

// Each row of the page on the left of a blank page `wide` bytes wide.
Bytes Widened(const Bytes& old, int32_t line_bytes, int32_t rows, int32_t wide) {
  Bytes widened;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < wide; ++c)
      widened.push_back(c < line_bytes ? old[size_t(r * line_bytes + c)] : uint8_t{0});
  return widened;
}

struct OffsetCase {
  const char* name;
  int16_t horizontal, vertical, width_mm;
  int32_t line_bytes, rows;
  int16_t dots_across, dots_down;  // PaperOffsetOf
  int32_t wide;                    // line_bytes afterwards
  int32_t across, down;            // how the page moves, bytes and rows
  size_t widened_pages, working_pages;
};

class PaperOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(PaperOffset, MovesThePageByTheOffsetsAndTheCentringTerm) {
  const OffsetCase& t = GetParam();
  DocSettings page = test::ExpectedBuiltinSettings();
  page.horizontal = t.horizontal;
  page.vertical = t.vertical;
  page.width_mm = t.width_mm;
  const Bytes before = Numbered(t.line_bytes, t.rows);
  BitPage held = BitPageOf(t.line_bytes, t.rows, before);
  const auto dots = PaperOffsetOf(page, t.line_bytes);
  EXPECT_EQ(dots.across, t.dots_across);
  EXPECT_EQ(dots.down, t.dots_down);
  TestJob allocations;
  ApplyPaperOffset(held, page, allocations);
  EXPECT_EQ(held.line_bytes(), t.wide);
  EXPECT_EQ(allocations.Requests(BufferKind::WidenedPage).size(), t.widened_pages);
  EXPECT_EQ(allocations.Requests(BufferKind::OffsetCopy).size(), t.working_pages);
  const Bytes widened = Widened(before, t.line_bytes, t.rows, t.wide);
  EXPECT_TRUE(BytesEqual(PageBytes(held), Moved(widened, t.wide, t.rows, t.across, t.down, 0)));
}

INSTANTIATE_TEST_SUITE_P(
    ApplyPaperOffset, PaperOffset,
    ::testing::Values(
        OffsetCase{"NoOffsetAsWideAsThePaper", 0, 0, 72, 72, 4, 0, 0, 72, 0, 0, 0, 0},
        OffsetCase{"Right1mm", 1, 0, 72, 72, 4, 8, 0, 72, 1, 0, 0, 1},
        OffsetCase{"Left1mm", -1, 0, 72, 72, 4, -8, 0, 72, -1, 0, 0, 1},
        OffsetCase{"OneMmNarrowerGives4DotsNoByte", 0, 0, 73, 72, 4, 4, 0, 72, 0, 0, 0, 0},
        // Widened to the paper, so that the shift loses nothing: bytes 1 to 72.
        OffsetCase{"ThreeMmNarrowerGives12DotsOneByte", 0, 0, 75, 72, 4, 12, 0, 75, 1, 0, 1, 1},
        OffsetCase{"Minus12DotsIsOneByteLeft", -3, 0, 75, 72, 4, -12, 0, 72, -1, 0, 0, 1},
        OffsetCase{"LeftCancelsTheCentring", -1, 0, 74, 72, 4, 0, 0, 72, 0, 0, 0, 0},
        OffsetCase{"LeftOffsetOnANarrowPageStaysNarrow", -5, 0, 50, 45, 4, -20, 0, 45, -2, 0, 0, 1},
        // Wider than the widest roll: not widened, the page keeps only its
        // first 3 bytes, at 69 to 71.
        OffsetCase{"BuiltinPaperWidth210", 0, 0, 210, 72, 4, 552, 0, 72, 69, 0, 0, 1},
        OffsetCase{"Paper81mmIsNotWidened", 0, 0, 81, 72, 4, 36, 0, 72, 4, 0, 0, 1},
        OffsetCase{"Paper80mmIsWidened", 0, 0, 80, 72, 4, 32, 0, 80, 4, 0, 1, 1},
        // A 50 mm label: a block under a third of its width, one between a
        // third and the whole width, each moved to the middle whole.
        OffsetCase{"TenBytesOnA50mmLabel", 0, 0, 50, 10, 8, 160, 0, 50, 20, 0, 1, 1},
        OffsetCase{"ThirtyBytesOnA50mmLabel", 0, 0, 50, 30, 8, 80, 0, 50, 10, 0, 1, 1},
        OffsetCase{"TrimmedReceiptOn72mm", 0, 0, 72, 28, 8, 176, 0, 72, 22, 0, 1, 1},
        // The shift of 80 bytes is the paper's width or more: widened, not
        // moved across, the rows at bytes 0 to 9.
        OffsetCase{"Horizontal60OnATenBytePage", 60, 0, 50, 10, 8, 640, 0, 50, 0, 0, 1, 1},
        OffsetCase{"WidenedAndMovedDown", 0, 1, 50, 30, 12, 80, 8, 50, 10, 8, 1, 1},
        OffsetCase{"NoRowsIsNotWidened", 0, 0, 50, 30, 0, 80, 0, 30, 10, 0, 0, 0},
        OffsetCase{"Down2mm", 0, 2, 72, 72, 100, 0, 16, 72, 0, 16, 0, 1},
        OffsetCase{"Up2mm", 0, -2, 72, 72, 100, 0, -16, 72, 0, -16, 0, 1},
        OffsetCase{"DownPastTheEndStillRight", 1, 13, 72, 72, 100, 8, 104, 72, 1, 0, 0, 1},
        OffsetCase{"AcrossPastTheEndStillDown", 100, 1, 72, 72, 100, 800, 8, 72, 0, 8, 0, 1},
        OffsetCase{"TimesEightNarrowedTo16Bits", 8193, 8194, 72, 72, 100, 8, 16, 72, 1, 16, 0, 1},
        OffsetCase{"SumNarrowedTo16Bits", 4095, 0, 12, 8, 4, -32760, 0, 8, 0, 0, 0, 1}),
    test::CaseName());

TEST(ApplyPaperOffset, WidensWithBlankBytesUnderANegativeImageToo) {
  DocSettings page = test::ExpectedBuiltinSettings();
  page.width_mm = 50;
  page.NegativeImage = 1;
  BitPage held = BitPageOf(30, 2, Bytes(30 * 2, 0xFF));
  ApplyPaperOffset(held, page, {});
  const Bytes row = test::Cat({test::Repeat(0, 10), test::Repeat(0xFF, 30), test::Repeat(0, 10)});
  EXPECT_TRUE(BytesEqual(PageBytes(held), test::Cat({row, row})));
}

TEST(ApplyPaperOffset, RefusedWidePagePrintsTheNarrowPageUnshifted) {
  DocSettings page = test::ExpectedBuiltinSettings();
  page.width_mm = 50;
  page.vertical = 1;
  const Bytes before = Numbered(30, 12);
  BitPage held = BitPageOf(30, 12, before);
  TestJob refuse;
  refuse.Refuse(BufferKind::WidenedPage);
  ApplyPaperOffset(held, page, refuse);
  EXPECT_EQ(refuse.Requests(BufferKind::WidenedPage), std::vector<uint64_t>{50 * 12});
  EXPECT_TRUE(refuse.Requests(BufferKind::OffsetCopy).empty());
  EXPECT_EQ(held.line_bytes(), 30);
  EXPECT_TRUE(BytesEqual(PageBytes(held), before));
}

TEST(ApplyPaperOffset, RefusedWorkingPagePrintsTheWidePageUnshifted) {
  DocSettings page = test::ExpectedBuiltinSettings();
  page.width_mm = 50;
  const Bytes before = Numbered(30, 12);
  BitPage held = BitPageOf(30, 12, before);
  TestJob refuse;
  refuse.Refuse(BufferKind::OffsetCopy);
  ApplyPaperOffset(held, page, refuse);
  EXPECT_EQ(refuse.Requests(BufferKind::OffsetCopy), std::vector<uint64_t>{50 * 12});
  EXPECT_EQ(held.line_bytes(), 50);
  EXPECT_TRUE(BytesEqual(PageBytes(held), Widened(before, 30, 12, 50)));
}

TEST(ApplyPaperOffset, BuiltinPaperKeepsTheFirst3BytesAtBytes69To71) {
  DocSettings page = test::ExpectedBuiltinSettings();
  const Bytes before = Numbered(72, 2);
  BitPage held = BitPageOf(72, 2, before);
  ApplyPaperOffset(held, page, {});
  const Bytes bits = PageBytes(held);
  for (size_t r = 0; r < 2; ++r) {
    const Bytes row(bits.begin() + ptrdiff_t(r * 72), bits.begin() + ptrdiff_t(r * 72 + 72));
    const Bytes old(before.begin() + ptrdiff_t(r * 72), before.begin() + ptrdiff_t(r * 72 + 3));
    EXPECT_TRUE(BytesEqual(row, test::Cat({test::Repeat(0, 69), old}))) << "row " << r;
  }
}

TEST(SetPaperOffset, FillsWhatItLeavesWithTheFillByte) {
  const Bytes before = Numbered(6, 10);
  BitPage bits = BitPageOf(6, 10, before);
  SetPaperOffset(bits, 0xAA, 2, -3, {});
  EXPECT_TRUE(BytesEqual(PageBytes(bits), Moved(before, 6, 10, 2, -3, 0xAA)));
  bits = BitPageOf(6, 10, before);
  SetPaperOffset(bits, 0xAA, -5, 9, {});
  EXPECT_TRUE(BytesEqual(PageBytes(bits), Moved(before, 6, 10, -5, 9, 0xAA)));
}

TEST(SetPaperOffset, IgnoresShiftsOfTheWholeSizeOrMore) {
  const Bytes before = Numbered(6, 10);
  for (const auto& [across, down] : {std::pair{6, 10}, std::pair{-6, -10},
                                     std::pair{INT_MIN, INT_MIN}, std::pair{INT_MAX, INT_MAX}}) {
    BitPage bits = BitPageOf(6, 10, before);
    SetPaperOffset(bits, 0xAA, across, down, {});
    EXPECT_TRUE(BytesEqual(PageBytes(bits), before)) << across << " bytes, " << down << " rows";
  }
}

TEST(SetPaperOffset, LeavesThePageUnshiftedWhenTheWorkingPageIsRefused) {
  TestJob refuse;
  refuse.Refuse(BufferKind::OffsetCopy);
  const Bytes before = Numbered(6, 10);
  BitPage bits = BitPageOf(6, 10, before);
  SetPaperOffset(bits, 0, 1, 1, refuse);
  EXPECT_EQ(refuse.Requests(BufferKind::OffsetCopy), std::vector<uint64_t>{60});
  EXPECT_TRUE(BytesEqual(PageBytes(bits), before));
}

}  // namespace
}  // namespace kestrel
