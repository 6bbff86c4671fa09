/*
 * Checks the printer driver's output byte for byte. Settings and pages go through the document,
 * page and band functions into a sink that keeps the writes apart, so the tests pin both the bytes
 * and how they are grouped into writes. Expected streams are put together from literal commands
 * and fixture helpers: prologue, framing, bands, trailer. The last tests stop a page in its first
 * band, once by cancelling the job and once by failing the output, and compare what still comes
 * out.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "printer/printer.h"
#include "support/test_job.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

const Bytes kLead{0x1F, 0x11, 0x51};
const Bytes kTrail{0x1D, 0x0C, 0x1F, 0x11, 0x50};
const Bytes kDocEnd{0x10, 0xFF, 0xF1, 0x45};

// One three-byte feed command for each dot count given, without checking the counts against the
// 240-dot limit.
Bytes Feed(std::initializer_list<uint8_t> dots) {
  Bytes b;
  for (uint8_t d : dots) b.insert(b.end(), {0x1B, 0x4A, d});
  return b;
}

// appendFeedCmd returns the number of bytes it wrote, and the buffer is cut to that. There is room
// for 2000 commands, which at 30 mm a command is far more than the lengths tested here.
Bytes FeedBytes(int32_t mm) {
  Bytes b(3 * 2000);
  b.resize(static_cast<size_t>(appendFeedCmd(b.data(), mm)));
  return b;
}

// The head has 8 dots to the millimetre, so 240 dots are 30 mm. 31 mm is 248 dots, sent as 240 and
// 8; 65 mm is 520 dots, sent as 240, 240 and 40. Zero and negative lengths give no command.
TEST(FeedCommands, SplitIntoCommandsOf240Dots) {
  EXPECT_TRUE(BytesEqual(FeedBytes(5), Feed({0x28})));
  EXPECT_TRUE(BytesEqual(FeedBytes(30), Feed({0xF0})));
  EXPECT_TRUE(BytesEqual(FeedBytes(31), Feed({0xF0, 0x08})));
  EXPECT_TRUE(BytesEqual(FeedBytes(65), Feed({0xF0, 0xF0, 0x28})));
  EXPECT_TRUE(FeedBytes(0).empty());
  EXPECT_TRUE(FeedBytes(-5).empty());
}

// Shared by the tests that do not cancel; the cancelling test brings a job of its own.
const JobContext kJob;

// Runs a document in the order the driver expects, start, page, end, and returns the sink itself
// rather than its bytes, so that callers can also look at the single writes.
VectorSink Job(const DocSettings& doc, const BitPage& page, int32_t copies) {
  VectorSink sink;
  DrvStartDoc(doc, sink);
  DrvSendPage(doc, page, copies, sink, kJob);
  DrvEndDoc(doc, sink);
  return sink;
}

TEST(CommandStream, RoadOfOnePageOnMediaType2) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  doc.width_mm = 72;
  const BitPage page = NumberedBitPage(72, 48);
  const VectorSink sink = Job(doc, page, 1);

  // Written out in full, where later tests use Prologue(). Byte 9 is the media code, 0x30 for
  // media type 2, and byte 14 the darkness.
  const Bytes prologue{0x10, 0xFF, 0xF1, 0x02, 0x10, 0x40, 0x1F, 0x80,
                       0x01, 0x30, 0x10, 0xFF, 0x10, 0x00, 0x01};
  // Width in bytes and then rows, both low byte first: 0x48 is 72 bytes, 0x18 is 24 rows. The
  // page's 48 rows make two equal bands, so one header serves for both.
  const Bytes band{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x18, 0x00};
  EXPECT_TRUE(BytesEqual(sink.Bytes(), Cat({prologue, kLead, band, PageRows(page, 0, 24), band,
                                            PageRows(page, 24, 24), kTrail, kDocEnd})));
  // One write per framing call, two per band.
  ASSERT_EQ(sink.writes.size(), 8u);
  EXPECT_TRUE(BytesEqual(sink.writes[0], prologue));
  EXPECT_TRUE(BytesEqual(sink.writes[1], kLead));
  // The picture of the first band: 72 bytes times 24 rows.
  EXPECT_EQ(sink.writes[3].size(), 1728u);
  EXPECT_TRUE(BytesEqual(sink.writes[6], kTrail));
  EXPECT_TRUE(BytesEqual(sink.writes[7], kDocEnd));
}

// The media type and label setting go in; the media code and the four byte runs are what must come
// out.
struct FramingCase {
  const char* name;
  int16_t media_type;
  int16_t label_locate;
  uint8_t media_code;
  // The first and last stand once in the document, the middle two around each copy.
  Bytes after_prologue, before_copy, after_copy, before_trailer;
};

class MediaFraming : public ::testing::TestWithParam<FramingCase> {};

// The four feed lengths differ, so one used in another's place would show. They are set for all
// media types, though only type 0 is expected to print them.
TEST_P(MediaFraming, FramesDocumentAndEveryCopy) {
  const FramingCase& c = GetParam();
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = c.media_type;
  doc.LabelLocate = c.label_locate;
  doc.FeedBefDoc = 5;
  doc.FeedAftDoc = 31;
  doc.FeedBefPage = 30;
  doc.FeedAftPage = 65;
  const BitPage page = NumberedBitPage(2, 3);
  const VectorSink sink = Job(doc, page, 2);
  const Bytes copy = Cat({c.before_copy, BandHeader(2, 3), PageBytes(page), c.after_copy});
  EXPECT_TRUE(BytesEqual(sink.Bytes(), Cat({Prologue(c.media_code, 1), c.after_prologue, copy, copy,
                                            c.before_trailer, kDocEnd})));
  // What goes after the prologue and before the trailer shares their write.
  EXPECT_EQ(sink.writes.front().size(), 15 + c.after_prologue.size());
  EXPECT_EQ(sink.writes.back().size(), c.before_trailer.size() + 4);
}

// For types 1 and 4 a zero label setting puts the lead once after the prologue, and another value
// moves it before each copy; the trail stays at the end of the document. Types outside the known
// range take type 0's media code but none of its feeds.
INSTANTIATE_TEST_SUITE_P(
    AllMediaTypes, MediaFraming,
    ::testing::Values(FramingCase{"Type0FeedsOnly", 0, 0, 0x10, Feed({0x28}), Feed({0xF0}),
                                  Feed({0xF0, 0xF0, 0x28}), Feed({0xF0, 0x08})},
                      FramingCase{"Type1LabelLocate0", 1, 0, 0x20, kLead, {}, {}, kTrail},
                      FramingCase{"Type1LabelLocateSet", 1, 7, 0x20, {}, kLead, {}, kTrail},
                      FramingCase{"Type2", 2, 0, 0x30, {}, kLead, kTrail, {}},
                      FramingCase{"Type3NoFraming", 3, 1, 0x40, {}, {}, {}, {}},
                      FramingCase{"Type4LabelLocate0", 4, 0, 0x50, kLead, {}, {}, kTrail},
                      FramingCase{"Type4LabelLocateSet", 4, 1, 0x50, {}, kLead, {}, kTrail},
                      FramingCase{"Type5", 5, 0, 0x60, {}, kLead, kTrail, {}},
                      FramingCase{"Type7LikeNone", 7, 0, 0x10, {}, {}, {}, {}},
                      FramingCase{"NegativeLikeNone", -1, 0, 0x10, {}, {}, {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Empty framing must not reach the sink as a write of no bytes, which the count of writes would
// show.
TEST(CommandStream, MediaType0WithoutFeedsWritesNoFraming) {
  const BitPage page = NumberedBitPage(1, 1);
  const VectorSink sink = Job(ExpectedBuiltinSettings(), page, 1);
  ASSERT_EQ(sink.writes.size(), 4u);  // prologue, band header, band, trailer
  EXPECT_TRUE(BytesEqual(sink.Bytes(),
                         Cat({Prologue(0x10, 1), BandHeader(1, 1), PageBytes(page), kDocEnd})));
}

// 300 is 0x12C and leaves 0x2C; -1 leaves 0xFF. The sink is used twice, so the second prologue is
// its second write.
TEST(CommandStream, DarknessKeepsItsLow8Bits) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.darkness = 300;
  VectorSink sink;
  DrvStartDoc(doc, sink);
  EXPECT_EQ(sink.writes[0][14], 0x2C);
  doc.darkness = -1;
  DrvStartDoc(doc, sink);
  EXPECT_EQ(sink.writes[1][14], 0xFF);
}

// 2400 mm take 80 commands, 240 bytes, which with the 15-byte prologue make 255.
TEST(CommandStream, LongFeedsAreWrittenWholeInOneWrite) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.FeedBefDoc = 2400;
  VectorSink sink;
  DrvStartDoc(doc, sink);
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0].size(), 255u);

  // Beyond what a 256-byte frame would hold, up to the largest setting.
  for (int16_t mm : {int16_t{2401}, int16_t{2550}, int16_t{2551}, int16_t{32767}}) {
    doc.FeedAftDoc = mm;
    VectorSink end;
    DrvEndDoc(doc, end);
    ASSERT_EQ(end.writes.size(), 1u);
    // Rounded up to whole commands of 30 mm: 2550 mm need 85 and 2551 mm need 86.
    const size_t commands = size_t((mm + 29) / 30);
    ASSERT_EQ(end.writes[0].size(), commands * 3 + 4) << mm;
    int dots = 0;
    for (size_t i = 0; i < commands; ++i) {
      EXPECT_EQ(end.writes[0][i * 3], 0x1B);
      EXPECT_EQ(end.writes[0][i * 3 + 1], 0x4A);
      dots += end.writes[0][i * 3 + 2];
    }
    EXPECT_EQ(dots, mm * 8);
  }
}

struct BandCase {
  const char* name;
  int32_t rows;
  std::vector<int32_t> bands;  // the rows of each band, in order
};

class Bands : public ::testing::TestWithParam<BandCase> {};

// A band is two writes, header then picture, so band b is found at writes 2b and 2b + 1. For 50
// rows, top goes through 0, 24 and 48, and there are six writes.
TEST_P(Bands, SplitIntoBandsOf24Rows) {
  const BandCase& c = GetParam();
  const BitPage page = NumberedBitPage(3, c.rows);
  VectorSink sink;
  BitmapPrintCmdPOS(page, sink, kJob);
  ASSERT_EQ(sink.writes.size(), 2 * c.bands.size());
  int32_t top = 0;
  for (size_t b = 0; b < c.bands.size(); ++b) {
    EXPECT_TRUE(BytesEqual(sink.writes[2 * b], BandHeader(3, c.bands[b]))) << "band " << b;
    EXPECT_TRUE(BytesEqual(sink.writes[2 * b + 1], PageRows(page, top, c.bands[b])))
        << "band " << b;
    top += c.bands[b];
  }
}

INSTANTIATE_TEST_SUITE_P(RowCounts, Bands,
                         ::testing::Values(BandCase{"TenRowsGiveOneBandOf10", 10, {10}},
                                           BandCase{"24RowsGiveOneBand", 24, {24}},
                                           BandCase{"25RowsGiveBandsOf24And1", 25, {24, 1}},
                                           BandCase{"48RowsGiveTwoBandsOf24", 48, {24, 24}},
                                           BandCase{"50RowsGiveBandsOf24_24And2", 50, {24, 24, 2}}),
                         [](const auto& p) { return std::string(p.param.name); });

// 300 is 0x012C, sent low byte first as 0x2C 0x01.
TEST(BandHeader, CarriesWidthInTwoBytes) {
  const BitPage page = NumberedBitPage(300, 1);
  VectorSink sink;
  BitmapPrintCmdPOS(page, sink, kJob);
  EXPECT_TRUE(BytesEqual(sink.writes[0], Bytes{0x1D, 0x76, 0x30, 0x00, 0x2C, 0x01, 0x01, 0x00}));
}

TEST(BandHeader, EmptyOrWidthlessPageWritesNothing) {
  for (auto [lb, rows] : {std::pair{1, 0}, {0, 8}, {0, 0}}) {
    const BitPage page = BitPageOf(lb, rows, Bytes(size_t(lb * rows)));
    VectorSink sink;
    BitmapPrintCmdPOS(page, sink, kJob);
    EXPECT_TRUE(sink.writes.empty()) << lb << " x " << rows;
  }
  VectorSink sink;
  BitmapPrintCmdPOS(BitPage(), sink, kJob);
  EXPECT_TRUE(sink.writes.empty()) << "no page";
}

TEST(Copies, EveryCopyRepeatsFramingAndBands) {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  const BitPage page = NumberedBitPage(1, 2);
  // Without a copy to print not even the lead may go out.
  for (int32_t copies : {0, -3}) {
    VectorSink sink;
    DrvSendPage(doc, page, copies, sink, kJob);
    EXPECT_TRUE(sink.writes.empty()) << copies;
  }
  VectorSink twice;
  DrvSendPage(doc, page, 2, twice, kJob);
  const Bytes copy = Cat({kLead, BandHeader(1, 2), PageBytes(page), kTrail});
  EXPECT_TRUE(BytesEqual(twice.Bytes(), Cat({copy, copy})));
}

// The sinks below stop at their third write, the first band's picture.
constexpr size_t kFirstBandPicture = 3;

// The cancellation comes during the first of three bands and the first of three copies. The
// remaining bands and copies are dropped, but the trail still follows, so the copy's framing is
// closed.
TEST(Copies, CancelledJobEndsTheCopyAfterTheCurrentBand) {
  TestJob job;
  StoppingSink sink(kFirstBandPicture, &job);
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  const BitPage page = NumberedBitPage(1, 72);
  DrvSendPage(doc, page, 3, sink, job);
  EXPECT_TRUE(BytesEqual(sink.inner.Bytes(),
                         Cat({kLead, BandHeader(1, 24), PageRows(page, 0, 24), kTrail})));
}

// Unlike after a cancellation, no trail is expected here, since the output no longer takes bytes.
// The large copy count makes a loop that went on regardless stand out.
TEST(Copies, FailedOutputStartsNoFurtherBandOrCopy) {
  StoppingSink sink(kFirstBandPicture, nullptr);
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  const BitPage page = NumberedBitPage(1, 72);
  DrvSendPage(doc, page, 9999, sink, kJob);
  EXPECT_TRUE(
      BytesEqual(sink.inner.Bytes(), Cat({kLead, BandHeader(1, 24), PageRows(page, 0, 24)})));
}

}  // namespace
}  // namespace kestrel::test
