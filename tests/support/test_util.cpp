/*
 * Builds the byte streams and bit pages that tests expect, and compares them with what the code
 * produced. Byte comparisons report a hex window around the first difference. The page helpers
 * move data between plain byte vectors and the page types, checking sizes before they copy.
 */
#include "support/test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/job_context.h"
#include "halftone/halftone.h"

namespace kestrel::test {

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

namespace {

std::string HexLines(const Bytes& bytes, size_t from, size_t to) {
  std::string text;
  char cell[16];
  // Starts at the 16-byte row holding `from`, so offsets stay aligned: from 52 begins at 48. The
  // last row is printed whole even when `to` falls inside it.
  for (size_t row = from - from % 16; row < std::min(to, bytes.size()); row += 16) {
    std::snprintf(cell, sizeof cell, "%08zx:", row);
    text += cell;
    for (size_t i = row; i < std::min(row + 16, bytes.size()); ++i) {
      std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
      text += cell;
    }
    text += "\n";
  }
  return text;
}

}  // namespace

std::string HexDump(const Bytes& bytes) { return HexLines(bytes, 0, bytes.size()); }

::testing::AssertionResult BytesEqual(const Bytes& got, const Bytes& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The four-iterator form stops at the shorter end, so when one stream is a prefix of the other,
  // `at` is the shorter length.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const size_t at = static_cast<size_t>(diff.first - got.begin());
  // The offset is unsigned, so a difference within the first 48 bytes must start the window at 0
  // rather than wrap around.
  const size_t from = at > 48 ? at - 48 : 0;
  return ::testing::AssertionFailure() << "streams differ at byte " << at << " (got " << got.size()
                                       << " bytes, want " << want.size() << ")\n--- got:\n"
                                       << HexLines(got, from, at + 64) << "--- want:\n"
                                       << HexLines(want, from, at + 64);
}

DocSettings ExpectedBuiltinSettings() {
  DocSettings doc{};
  doc.speed = 4;
  doc.darkness = 1;
  doc.width_mm = 210;
  doc.height_mm = 297;
  doc.gap_height = 3;
  return doc;
}

Bytes Prologue(uint8_t media_code, uint8_t darkness) {
  return {0x10, 0xFF,       0xF1, 0x02, 0x10, 0x40, 0x1F,    0x80,
          0x01, media_code, 0x10, 0xFF, 0x10, 0x00, darkness};
}

Bytes BandHeader(int32_t line_bytes, int32_t rows) {
  // The line width goes low byte first: 72 gives 48 00 and 300 gives 2C 01, in hex. The row count
  // has one byte, so a band holds at most 255 rows.
  return {0x1D,
          0x76,
          0x30,
          0x00,
          uint8_t(line_bytes & 0xFF),
          uint8_t((line_bytes >> 8) & 0xFF),
          uint8_t(rows),
          0x00};
}

BitPage NumberedBitPage(int32_t line_bytes, int32_t rows) {
  Bytes bytes(size_t(line_bytes) * size_t(rows));
  // i * 7 alone repeats every 256 bytes; the i / 251 term shifts the pattern, so byte 0 is 0 but
  // byte 256 is 1, and misplaced rows show up.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return BitPageOf(line_bytes, rows, bytes);
}

BitPage BitPageOf(int32_t line_bytes, int32_t rows, const Bytes& bytes) {
  BitPage page = BitPage::Allocate(line_bytes, rows, BufferKind::BitPage, JobContext{});
  EXPECT_TRUE(page);
  EXPECT_EQ(page.bytes(), bytes.size());
  if (page && page.bytes() == bytes.size() && !bytes.empty())
    std::memcpy(page.data(), bytes.data(), bytes.size());
  return page;
}

Bytes PageRows(const BitPage& page, int32_t from, int32_t count) {
  return Bytes(page.row(from), page.row(from + count));
}

Bytes PageBytes(const BitPage& page) { return PageRows(page, 0, page.rows()); }

// Runs Gray2Bytes on page copies of the two vectors, which may be larger than the pages; bytes
// beyond the page size stay as they were. Both pages are copied back even when the call returns
// false. A refused allocation or a vector that is too small also returns false, but records a test
// failure and leaves both vectors unchanged.
bool Gray2BytesOn(Bytes& gray, Bytes& bits, int32_t line_bytes, int32_t rows, int32_t mode,
                  const JobContext& job) {
  GrayPage picture = GrayPage::Allocate(line_bytes, rows, BufferKind::GrayPage, job);
  BitPage packed = BitPage::Allocate(line_bytes, rows, BufferKind::BitPage, job);
  EXPECT_TRUE(picture && packed);
  EXPECT_LE(picture.pixels(), gray.size());
  EXPECT_LE(packed.bytes(), bits.size());
  if (!picture || !packed || picture.pixels() > gray.size() || packed.bytes() > bits.size())
    return false;
  std::copy_n(gray.begin(), picture.pixels(), picture.data());
  std::copy_n(bits.begin(), packed.bytes(), packed.data());
  const bool result = Gray2Bytes(picture, packed, HalftoneModeOf(mode), job);
  std::copy_n(picture.data(), picture.pixels(), gray.begin());
  std::copy_n(packed.data(), packed.bytes(), bits.begin());
  return result;
}

}  // namespace kestrel::test
