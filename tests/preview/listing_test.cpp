/*
 * Pins down, character for character, the text that the preview gives for a printer stream. A test
 * joins a stream from bytes or lets the filter's own functions write it, runs DecodeStream over
 * it, and hands the stream and the result to FormatListing, or the stream and its commands to
 * SummarizeStream and then FormatSummary. The expected offsets add up from the lengths of the
 * commands before them, so changing one piece of a stream moves the lines after it.
 */
#include "preview/listing.h"

#include <gtest/gtest.h>

#include "job_stream.h"

namespace kestrel::test {
namespace {

using preview::DecodeStream;

const Bytes kLead{0x1F, 0x11, 0x51};
const Bytes kTrail{0x1D, 0x0C, 0x1F, 0x11, 0x50};
const Bytes kDocEnd{0x10, 0xFF, 0xF1, 0x45};

Bytes Letters(uint8_t first, size_t count) {
  Bytes b;
  for (size_t i = 0; i < count; ++i) b.push_back(uint8_t(first + i));
  return b;
}

TEST(Listing, NamesEveryCommandWithWhatItCarries) {
  const Bytes stream = Cat({Prologue(0x10, 0x2C),
                            {0x1B, 0x4A, 0xF0},
                            {0x1B, 0x4A, 0x05},
                            BandHeader(2, 1),
                            {0xF0, 0x0F},
                            Letters(0x41, 18),
                            kLead,
                            kTrail,
                            {0x42},
                            kDocEnd});
  const auto decoded = DecodeStream(stream);
  // The prologue takes 15 bytes, each feed 3 and the band 8 + 2, so the unknown bytes start at 31,
  // or 0x1F. Of those 18 bytes the listing prints 16 and then dots.
  EXPECT_EQ(preview::FormatListing(stream, decoded),
            "00000000  document prologue  media code 10 = mediaType 0 (or any value outside 1 to "
            "5), darkness 2C (44)\n"
            "0000000f  feed               240 dots = 30 mm\n"
            "00000012  feed               5 dots = 0.625 mm\n"
            "00000015  band               2 bytes = 16 dots wide, 1 row\n"
            "0000001f  unknown bytes      18 bytes not understood: 41 42 43 44 45 46 47 48 49 4A "
            "4B 4C 4D 4E 4F 50 ...\n"
            "00000031  media lead         1F 11 51\n"
            "00000034  media trail        1D 0C 1F 11 50\n"
            "00000039  unknown bytes      1 byte not understood: 42\n"
            "0000003a  document trailer   10 FF F1 45\n"
            "0000003e  end of stream      62 bytes\n");
  // The feeds add up to 240 + 5 = 245 dots, or 30.625 mm; F0 and 0F have four bits set each, which
  // makes 8 dots; 18 + 1 bytes are unknown.
  EXPECT_EQ(preview::FormatSummary(preview::SummarizeStream(stream, decoded.commands)),
            "summary: prologues=1 trailers=1 media-leads=1 media-trails=1 feeds=2 feed-dots=245 "
            "feed-mm=30.625 bands=1 rows=1 width-bytes=2 dots=8 unknown-bytes=19\n");
}

TEST(Listing, EveryMediaCodeShowsItsMediaType) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 4;
  doc.darkness = -1;
  const Bytes stream = JobStream(doc, NumberedBitPage(72, 25), 1);
  const std::string listing = preview::FormatListing(stream, DecodeStream(stream));
  EXPECT_EQ(listing.substr(0, listing.find('\n')),
            "00000000  document prologue  media code 50 = mediaType 4, darkness FF (255)");
  // The 25 rows go out as bands of 24 and 1. The second starts at 18 + 8 + 24 * 72 = 1754, or
  // 0x6DA.
  EXPECT_NE(listing.find("00000012  band               72 bytes = 576 dots wide, 24 rows\n"
                         "000006da  band               72 bytes = 576 dots wide, 1 row\n"),
            std::string::npos)
      << listing;
}

TEST(Listing, EndsWithTheErrorWhereDecodingStopped) {
  const Bytes stream = Cat({Prologue(0x30, 1), kLead, {0x1D, 0x76, 0x30, 0x00, 0x48}});
  const auto decoded = DecodeStream(stream);
  // Prologue and lead take 15 + 3 bytes, which puts the cut header at offset 18. The stopped line
  // stands in place of the end of stream line.
  EXPECT_EQ(preview::FormatListing(stream, decoded),
            "00000000  document prologue  media code 30 = mediaType 2, darkness 01 (1)\n"
            "0000000f  media lead         1F 11 51\n"
            "00000012  stopped            band header at offset 18 (0x12) is cut short: the "
            "stream ends at offset 23 (0x17) with 5 of its 8 bytes\n");
}

TEST(Summary, ShowsTheRangeOfBandWidths) {
  // Two widths print as a range where a single one prints as one number, and the all-zero rows
  // count no dots.
  const Bytes stream = Cat({BandHeader(3, 1), Repeat(0, 3), BandHeader(9, 1), Repeat(0, 9)});
  const auto decoded = DecodeStream(stream);
  EXPECT_EQ(preview::FormatSummary(preview::SummarizeStream(stream, decoded.commands)),
            "summary: prologues=0 trailers=0 media-leads=0 media-trails=0 feeds=0 feed-dots=0 "
            "feed-mm=0 bands=2 rows=2 width-bytes=3-9 dots=0 unknown-bytes=0\n");
}

TEST(Millimetres, AreExactEighths) {
  // Fractions carry no trailing zeros: 4 dots give 0.5, and 2047 dots are 255 whole millimetres
  // and seven eighths.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {1, "0.125"}, {4, "0.5"}, {6, "0.75"}, {8, "1"}, {240, "30"}, {2047, "255.875"}};
  for (auto [dots, mm] : cases) EXPECT_EQ(preview::MillimetresOfDots(dots), mm) << dots;
}

}  // namespace
}  // namespace kestrel::test
