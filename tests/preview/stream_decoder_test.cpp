/*
 * Checks that a printer stream decodes into commands with the right offsets, lengths and fields,
 * and that a fault is reported at the exact byte. Streams are put together from byte pieces or
 * made by JobStream, then go through DecodeStream, which judges the bytes of single commands. Its
 * commands go on to CheckDocument, which judges their order and the end of the document, and to
 * SummarizeStream and BandRow, which also need the stream because a band holds just the offset of
 * its picture. Tables of cases feed the parameterized tests, and two sweeps cut or alter a small
 * job at each of its bytes.
 */
#include "preview/stream_decoder.h"

#include <gtest/gtest.h>

#include "job_stream.h"

namespace kestrel::test {
namespace {

using preview::CheckDocument;
using preview::Command;
using preview::CommandKind;
using preview::DecodeStream;
using preview::ErrorKind;

// The lead 1F 11 51 and the end of the trail, 1F 11 50, differ in their last byte alone. The trail
// is still one command because its own opening 1D 0C comes first.
const Bytes kLead{0x1F, 0x11, 0x51};
const Bytes kTrail{0x1D, 0x0C, 0x1F, 0x11, 0x50};
// The first three bytes also open a document prologue, and the fourth decides: 45 here, 02 there.
// Streams cut before it are therefore ambiguous.
const Bytes kDocEnd{0x10, 0xFF, 0xF1, 0x45};

std::string Repeated(const std::string& part, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += part;
  return all;
}

// The picture bytes of every band, in stream order.
Bytes BandPictures(const Bytes& stream, const std::vector<Command>& commands) {
  // Rows are joined without gaps, so the result can be compared directly with the page's bytes,
  // wherever the bands were split.
  Bytes all;
  for (const Command& c : commands) {
    if (c.kind != CommandKind::kBand) continue;
    for (uint32_t r = 0; r < c.rows; ++r) {
      const auto row = preview::BandRow(stream, c, r);
      all.insert(all.end(), row.begin(), row.end());
    }
  }
  return all;
}

struct JobCase {
  const char* name;
  int16_t media_type;
  int16_t label_locate;
  // What the media code in the prologue maps back to, which can differ from the type written: 7
  // comes back as 0.
  int decoded_media_type;
  // One letter per command: P prologue, F feed, L media lead, B band, T media trail, D document
  // trailer.
  std::string kinds;
};
// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class WholeJob : public ::testing::TestWithParam<JobCase> {};

// A page of 50 rows goes out as bands of 24, 24 and 2 rows, twice.
TEST_P(WholeJob, DecodesBackToTheFramingAndThePage) {
  const JobCase& c = GetParam();
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = c.media_type;
  doc.LabelLocate = c.label_locate;
  // The prologue holds one byte of darkness, so 300 goes out as 300 - 256 = 44, the 0x2C expected
  // below.
  doc.darkness = 300;
  // A feed unit is 8 dots and one feed command carries at most 240 here. So 5 units make one
  // command of 40 dots, 31 make two (240 + 8), 30 make one of 240, and 65 make three (240 + 240 +
  // 40). The letters F in the type 0 case follow from this.
  doc.FeedBefDoc = 5;
  doc.FeedAftDoc = 31;
  doc.FeedBefPage = 30;
  doc.FeedAftPage = 65;
  const BitPage page = NumberedBitPage(3, 50);
  const Bytes stream = JobStream(doc, page, 2);

  const preview::DecodedStream decoded = DecodeStream(stream);
  // Stops here on an error, since the prologue is read from the front of the list below.
  ASSERT_FALSE(decoded.error) << decoded.error->message;
  EXPECT_EQ(Kinds(decoded.commands), c.kinds);
  EXPECT_FALSE(CheckDocument(decoded.commands, stream.size()));

  const Command& prologue = decoded.commands.front();
  EXPECT_EQ(preview::MediaTypeOfCode(prologue.media_code), c.decoded_media_type);
  EXPECT_EQ(prologue.darkness, 0x2C);
  // Comparing with two whole pages shows that no row is lost, repeated or moved where one band
  // ends and the next begins.
  EXPECT_TRUE(
      BytesEqual(BandPictures(stream, decoded.commands), Cat({PageBytes(page), PageBytes(page)})));
  for (const Command& cmd : decoded.commands) {
    if (cmd.kind == CommandKind::kBand) {
      EXPECT_EQ(cmd.width_bytes, 3u);
    }
  }
  const auto summary = preview::SummarizeStream(stream, decoded.commands);
  EXPECT_EQ(summary.band_rows, 100u);
  // Type 0 alone writes feeds: (5 + 31 + 2 * 95) * 8 = 1808 dots. The test asks for the type
  // written and not the one decoded, because type 7 reads as 0 but has no feeds.
  EXPECT_EQ(summary.feed_dots, c.media_type == 0 ? (5u + 31u + 2u * (30u + 65u)) * 8u : 0u);
}

// With LabelLocate 0, types 1 and 4 get one lead before the first copy and one trail after the
// last. With it set, type 1 gets a lead before each copy but still a single trail. Types 2 and 5
// put both around each copy, and type 3 has neither.
INSTANTIATE_TEST_SUITE_P(
    MediaTypes, WholeJob,
    ::testing::Values(JobCase{"Type0FeedsAroundEveryCopy", 0, 0, 0,
                              "PF" + Repeated("FBBBFFF", 2) + "FFD"},
                      JobCase{"Type1LabelLocate0", 1, 0, 1, "PL" + Repeated("BBB", 2) + "TD"},
                      JobCase{"Type1LabelLocateSet", 1, 1, 1, "P" + Repeated("LBBB", 2) + "TD"},
                      JobCase{"Type2FramesEveryCopy", 2, 0, 2, "P" + Repeated("LBBBT", 2) + "D"},
                      JobCase{"Type3NoFraming", 3, 0, 3, "P" + Repeated("BBB", 2) + "D"},
                      JobCase{"Type4LabelLocate0", 4, 0, 4, "PL" + Repeated("BBB", 2) + "TD"},
                      JobCase{"Type5FramesEveryCopy", 5, 0, 5, "P" + Repeated("LBBBT", 2) + "D"},
                      JobCase{"Type7ReadsAsType0", 7, 0, 0, "P" + Repeated("BBB", 2) + "D"}),
    [](const auto& p) { return std::string(p.param.name); });

struct CommandCase {
  const char* name;
  Bytes bytes;
  // Fields left out of the initializers keep their defaults and are compared too, so a command
  // must not fill in fields of another kind. Offset and length are not taken from here.
  Command want;  // offset 0, length the whole of `bytes`
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class OneCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(OneCommand, DecodesWithItsFields) {
  const CommandCase& c = GetParam();
  const preview::DecodedStream decoded = DecodeStream(c.bytes);
  ASSERT_FALSE(decoded.error) << decoded.error->message;
  ASSERT_EQ(decoded.commands.size(), 1u);
  const Command& got = decoded.commands[0];
  EXPECT_EQ(got.kind, c.want.kind);
  EXPECT_EQ(got.offset, 0u);
  EXPECT_EQ(got.length, c.bytes.size());
  EXPECT_EQ(got.media_code, c.want.media_code);
  EXPECT_EQ(got.darkness, c.want.darkness);
  EXPECT_EQ(got.feed_dots, c.want.feed_dots);
  EXPECT_EQ(got.width_bytes, c.want.width_bytes);
  EXPECT_EQ(got.rows, c.want.rows);
  EXPECT_EQ(got.picture_offset, c.want.picture_offset);
}

// Band sizes are two bytes each, low byte first: width 300 is 2C 01, and the rows 01 01 mean 1 +
// 256 = 257. The picture starts right after the 8 header bytes.
INSTANTIATE_TEST_SUITE_P(
    EachKind, OneCommand,
    ::testing::Values(
        CommandCase{"PrologueCarriesMediaCodeAndDarkness",
                    Prologue(0x20, 0x2C),
                    {.kind = CommandKind::kPrologue, .media_code = 0x20, .darkness = 0x2C}},
        CommandCase{"DocTrailer", kDocEnd, {.kind = CommandKind::kDocTrailer}},
        CommandCase{"MediaLead", kLead, {.kind = CommandKind::kMediaLead}},
        CommandCase{"MediaTrail", kTrail, {.kind = CommandKind::kMediaTrail}},
        CommandCase{
            "FeedOf240Dots", {0x1B, 0x4A, 0xF0}, {.kind = CommandKind::kFeed, .feed_dots = 240}},
        CommandCase{"FeedOf1Dot", {0x1B, 0x4A, 0x01}, {.kind = CommandKind::kFeed, .feed_dots = 1}},
        CommandCase{
            "Band300BytesWideIn2HeaderBytes",
            Cat({BandHeader(300, 1), Repeat(0xAA, 300)}),
            {.kind = CommandKind::kBand, .width_bytes = 300, .rows = 1, .picture_offset = 8}},
        CommandCase{
            "BandRowsCountTheHighByte",
            Cat({Bytes{0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x01}, Repeat(0, 257)}),
            {.kind = CommandKind::kBand, .width_bytes = 1, .rows = 257, .picture_offset = 8}}),
    [](const auto& p) { return std::string(p.param.name); });

// The code is 0x10 * (type + 1), so 0x30 stands for type 2. Values between or beyond the six codes
// give no type.
TEST(MediaCodes, MapToTheMediaTypesThatWriteThem) {
  const std::pair<uint8_t, int> known[] = {{0x10, 0}, {0x20, 1}, {0x30, 2},
                                           {0x40, 3}, {0x50, 4}, {0x60, 5}};
  for (auto [code, media_type] : known) EXPECT_EQ(preview::MediaTypeOfCode(code), media_type);
  for (uint8_t code : {uint8_t{0x00}, uint8_t{0x11}, uint8_t{0x70}, uint8_t{0xFF}})
    EXPECT_FALSE(preview::MediaTypeOfCode(code)) << code;
}

TEST(UnknownBytes, FormRunsBetweenKnownCommands) {
  // ESC @ is a command of other printers; 1D 41 and 10 FF F1 03 only begin
  // like commands of this one.
  const Bytes stream = Cat({Prologue(0x30, 1),
                            {0x1B, 0x40},
                            kLead,
                            {0x1D, 0x41, 0x10, 0xFF, 0xF1, 0x03},
                            kDocEnd,
                            {0x1D},
                            {0x00}});
  // The stream ends in 1D 00 because a 1D with nothing after it would count as a cut command. The
  // 00 rules out both the trail (1D 0C) and a band (1D 76), so the two bytes are an unknown run.
  const preview::DecodedStream decoded = DecodeStream(stream);
  ASSERT_FALSE(decoded.error) << decoded.error->message;
  // The indexes up to 5 below need exactly these six commands. Neighbouring unknown bytes join
  // into one run: 1D 41 and 10 FF F1 03 make a single run of 6 bytes, from 20 up to the trailer at
  // 26.
  ASSERT_EQ(Kinds(decoded.commands), "P?L?D?");
  EXPECT_EQ(decoded.commands[1].offset, 15u);
  EXPECT_EQ(decoded.commands[1].length, 2u);
  EXPECT_EQ(decoded.commands[3].offset, 20u);
  EXPECT_EQ(decoded.commands[3].length, 6u);
  EXPECT_EQ(decoded.commands[5].offset, 30u);
  EXPECT_EQ(decoded.commands[5].length, 2u);
  const auto summary = preview::SummarizeStream(stream, decoded.commands);
  EXPECT_EQ(summary.unknown_runs, 3u);
  EXPECT_EQ(summary.unknown_bytes, 10u);
}

struct FaultCase {
  const char* name;
  Bytes stream;
  ErrorKind kind;
  // Where the faulty command begins. The offset below is where the wrong byte stands or, for a
  // cut, where the stream ends.
  size_t command_offset;
  size_t offset;
  std::string message;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Fault : public ::testing::TestWithParam<FaultCase> {};

// Decoding stops at the fault and keeps every command before it.
TEST_P(Fault, StopsWithTheOffsetAndAClearMessage) {
  const FaultCase& c = GetParam();
  const preview::DecodedStream decoded = DecodeStream(c.stream);
  ASSERT_TRUE(decoded.error);
  EXPECT_EQ(decoded.error->kind, c.kind);
  EXPECT_EQ(decoded.error->command_offset, c.command_offset);
  EXPECT_EQ(decoded.error->offset, c.offset);
  EXPECT_EQ(decoded.error->message, c.message);
  // A faulty command is either the first in its stream, with nothing kept, or follows one whole
  // prologue, which must survive.
  EXPECT_EQ(Kinds(decoded.commands), c.command_offset == 0 ? "" : "P");
}

// It is 15 bytes long, so whatever follows it in the tables begins at offset 15.
const Bytes kP = Prologue(0x30, 1);

// While the opening bytes are incomplete, the message names the commands they could still become:
// 1D may be a trail or a band. Once they are complete, it counts bytes instead, so 1B 4A is 2 of
// the 3 bytes of a feed. The band cut at 1023 has 1023 - 15 - 8 = 1000 picture bytes. The largest
// band needs 65535 * 65535 = 4294836225 bytes, which fits 32 unsigned bits but not 32 signed ones.
INSTANTIATE_TEST_SUITE_P(
    Truncated, Fault,
    ::testing::Values(
        FaultCase{"PrologueCutAfter9Bytes", Bytes(kP.begin(), kP.begin() + 9),
                  ErrorKind::kTruncated, 0, 9,
                  "document prologue at offset 0 (0x0) is cut short: the stream ends at offset 9 "
                  "(0x9) with 9 of its 15 bytes"},
        FaultCase{"PrologueOrTrailerCutIn2OpeningBytes",
                  {0x10, 0xFF},
                  ErrorKind::kTruncated,
                  0,
                  2,
                  "the stream ends at offset 2 (0x2) inside the opening bytes of a document "
                  "prologue or document trailer begun at offset 0 (0x0)"},
        FaultCase{"TrailerCut", Cat({kP, {0x10, 0xFF, 0xF1}}), ErrorKind::kTruncated, 15, 18,
                  "the stream ends at offset 18 (0x12) inside the opening bytes of a document "
                  "prologue or document trailer begun at offset 15 (0xf)"},
        FaultCase{"MediaLeadCut", Cat({kP, {0x1F, 0x11}}), ErrorKind::kTruncated, 15, 17,
                  "the stream ends at offset 17 (0x11) inside the opening bytes of a media lead "
                  "begun at offset 15 (0xf)"},
        FaultCase{"MediaTrailCut", Cat({kP, {0x1D, 0x0C, 0x1F, 0x11}}), ErrorKind::kTruncated, 15,
                  19,
                  "the stream ends at offset 19 (0x13) inside the opening bytes of a media trail "
                  "begun at offset 15 (0xf)"},
        FaultCase{"LoneGsCouldBeTrailOrBand", Cat({kP, {0x1D}}), ErrorKind::kTruncated, 15, 16,
                  "the stream ends at offset 16 (0x10) inside the opening bytes of a media trail "
                  "or band begun at offset 15 (0xf)"},
        FaultCase{"FeedCutAfterEsc", Cat({kP, {0x1B}}), ErrorKind::kTruncated, 15, 16,
                  "the stream ends at offset 16 (0x10) inside the opening bytes of a feed begun "
                  "at offset 15 (0xf)"},
        FaultCase{"FeedCutBeforeItsDots", Cat({kP, {0x1B, 0x4A}}), ErrorKind::kTruncated, 15, 17,
                  "feed at offset 15 (0xf) is cut short: the stream ends at offset 17 (0x11) with "
                  "2 of its 3 bytes"},
        FaultCase{"BandHeaderCutAfter5Bytes", Cat({kP, {0x1D, 0x76, 0x30, 0x00, 0x48}}),
                  ErrorKind::kTruncated, 15, 20,
                  "band header at offset 15 (0xf) is cut short: the stream ends at offset 20 "
                  "(0x14) with 5 of its 8 bytes"},
        FaultCase{"BandPictureCut", Cat({kP, BandHeader(72, 24), Repeat(0x55, 1000)}),
                  ErrorKind::kTruncated, 15, 1023,
                  "band at offset 15 (0xf) is cut short: the stream ends at offset 1023 (0x3ff) "
                  "with 1000 of its 1728 picture bytes"},
        FaultCase{"LargestBandWithoutPicture",
                  Cat({kP, {0x1D, 0x76, 0x30, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}),
                  ErrorKind::kTruncated, 15, 23,
                  "band at offset 15 (0xf) is cut short: the stream ends at offset 23 (0x17) with "
                  "0 of its 4294836225 picture bytes"}),
    [](const auto& p) { return std::string(p.param.name); });

// Works on a copy, so a shared constant such as kP stays intact. `at` must lie inside the bytes.
Bytes WithByte(Bytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// In a band header the size mode is byte 3, the width starts at byte 4 and the rows at byte 6, so
// a band at 15 gives faults at 18, 19 and 21. A wrong byte is reported even if the command is also
// cut short, because more bytes could not mend it.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Fault,
    ::testing::Values(
        FaultCase{"PrologueFixedByteWrong", WithByte(kP, 5, 0x41), ErrorKind::kMalformed, 0, 5,
                  "document prologue at offset 0 (0x0) has 41 where 40 belongs at offset 5 (0x5)"},
        FaultCase{"PrologueByteAfterMediaCodeWrong", WithByte(kP, 12, 0x11), ErrorKind::kMalformed,
                  0, 12,
                  "document prologue at offset 0 (0x0) has 11 where 10 belongs at offset 12 (0xc)"},
        FaultCase{"WrongByteOutranksTheCut",
                  {0x10, 0xFF, 0xF1, 0x02, 0x10, 0x41},
                  ErrorKind::kMalformed,
                  0,
                  5,
                  "document prologue at offset 0 (0x0) has 41 where 40 belongs at offset 5 (0x5)"},
        FaultCase{"MediaCodeUnknown", WithByte(kP, 9, 0x70), ErrorKind::kMalformed, 0, 9,
                  "document prologue at offset 0 (0x0) has media code 70, none of 10 20 30 40 50 "
                  "60, at offset 9 (0x9)"},
        FaultCase{"BandOfDoubleSize",
                  Cat({kP, {0x1D, 0x76, 0x30, 0x01, 0x01, 0x00, 0x01, 0x00, 0}}),
                  ErrorKind::kMalformed, 15, 18,
                  "band at offset 15 (0xf) has size mode 01, not 00 (normal size), at offset 18 "
                  "(0x12)"},
        FaultCase{"WrongModeOutranksTheCut", Cat({kP, {0x1D, 0x76, 0x30, 0x01}}),
                  ErrorKind::kMalformed, 15, 18,
                  "band at offset 15 (0xf) has size mode 01, not 00 (normal size), at offset 18 "
                  "(0x12)"},
        FaultCase{"BandOf0Bytes", Cat({kP, BandHeader(0, 24)}), ErrorKind::kMalformed, 15, 19,
                  "band at offset 15 (0xf) is 0 bytes wide at offset 19 (0x13)"},
        FaultCase{"BandOf0Rows", Cat({kP, BandHeader(72, 0)}), ErrorKind::kMalformed, 15, 21,
                  "band at offset 15 (0xf) has 0 rows at offset 21 (0x15)"}),
    [](const auto& p) { return std::string(p.param.name); });

// Streams whose commands are sound one by one but do not form a proper document.
struct DocumentCase {
  const char* name;
  Bytes stream;
  ErrorKind kind;
  size_t offset;
};
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class DocumentShape : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentShape, NamesTheFirstFault) {
  const DocumentCase& c = GetParam();
  const preview::DecodedStream decoded = DecodeStream(c.stream);
  // The bytes must decode without error, so that the fault found below can come only from the
  // order of the commands.
  ASSERT_FALSE(decoded.error) << decoded.error->message;
  const auto fault = CheckDocument(decoded.commands, c.stream.size());
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->kind, c.kind);
  EXPECT_EQ(fault->offset, c.offset) << fault->message;
}

// The offsets add up the commands before the fault: 15 + 3 = 18 for the second prologue, 15 + 4 =
// 19 for the lead after the trailer, and 15 + 8 + 1 = 24 for the missing trailer. That last case
// counts as truncated, an empty stream as malformed.
INSTANTIATE_TEST_SUITE_P(
    Faults, DocumentShape,
    ::testing::Values(
        DocumentCase{"Empty", {}, ErrorKind::kMalformed, 0},
        DocumentCase{"BeginsWithABand", Cat({BandHeader(1, 1), {0}, kDocEnd}),
                     ErrorKind::kMalformed, 0},
        DocumentCase{"BeginsWithUnknownBytes", Cat({{0x1B, 0x40}, kP, kDocEnd}),
                     ErrorKind::kMalformed, 0},
        DocumentCase{"SecondPrologue", Cat({kP, kLead, kP, kDocEnd}), ErrorKind::kMalformed, 18},
        DocumentCase{"LeadAfterTrailer", Cat({kP, kDocEnd, kLead}), ErrorKind::kMalformed, 19},
        DocumentCase{"EndsWithoutTrailer", Cat({kP, BandHeader(1, 1), {0}}), ErrorKind::kTruncated,
                     24}),
    [](const auto& p) { return std::string(p.param.name); });

// A prologue directly followed by the trailer is enough. Bands and media framing are not required.
TEST(DocumentShape, WholeJobWithoutPagesIsSound) {
  const Bytes stream = Cat({kP, kDocEnd});
  EXPECT_FALSE(CheckDocument(DecodeStream(stream).commands, stream.size()));
}

// One copy of 30 rows gives two bands, of 24 and 6 rows, between a lead and a trail. That covers
// most kinds of command in 103 bytes, short enough to try each position.
Bytes SmallJob() {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  return JobStream(doc, NumberedBitPage(2, 30), 1);
}

// Whatever the cut, a cut-off job never passes as whole: the decoder or the
// document check reports the cut at the end of what is there.
TEST(Truncation, EveryCutOfAJobIsFoundAtTheCut) {
  const Bytes job = SmallJob();
  // Starts at 1 because an empty stream is malformed and not truncated, and stops before the full
  // size because the whole job has no fault.
  for (size_t cut = 1; cut < job.size(); ++cut) {
    const Bytes part(job.begin(), job.begin() + static_cast<std::ptrdiff_t>(cut));
    const preview::DecodedStream decoded = DecodeStream(part);
    // A decoding error comes first. The document check takes over for cuts between commands: at
    // 18, right after the lead, each command is whole and just the trailer is missing.
    const auto fault = decoded.error ? decoded.error : CheckDocument(decoded.commands, cut);
    ASSERT_TRUE(fault) << "cut at " << cut;
    EXPECT_EQ(fault->kind, ErrorKind::kTruncated) << "cut at " << cut << ": " << fault->message;
    EXPECT_EQ(fault->offset, cut) << fault->message;
  }
}

// Decoded commands always tile the stream from its start up to the error or
// the end, and every band's picture lies inside the stream.
TEST(Corruption, AnyWrongByteDecodesIntoCommandsThatTileTheStream) {
  const Bytes job = SmallJob();
  for (size_t at = 0; at < job.size(); ++at) {
    // The values include first bytes of commands (10, 1B, 1D) and small and large sizes (00, 01,
    // FF). One may equal the byte already there, and the intact job must pass these checks as
    // well.
    for (uint8_t value : Bytes{0x00, 0x01, 0x10, 0x1B, 0x1D, 0x30, 0xFF}) {
      const Bytes stream = WithByte(job, at, value);
      const preview::DecodedStream decoded = DecodeStream(stream);
      size_t next = 0;
      for (const Command& c : decoded.commands) {
        // Each command must begin where the one before ended, so gaps and overlaps both fail here.
        ASSERT_EQ(c.offset, next) << "byte " << at << " set to " << int(value);
        ASSERT_GT(c.length, 0u);
        next += c.length;
      }
      ASSERT_LE(next, stream.size());
      // After an error the commands reach up to the start of the faulty command, not to the wrong
      // byte inside it.
      EXPECT_EQ(next, decoded.error ? decoded.error->command_offset : stream.size())
          << "byte " << at << " set to " << int(value);
    }
  }
}

TEST(Summary, CountsEveryKindAndTheDots) {
  // The 07 between the trail and the trailer begins no command, so it makes one unknown run of one
  // byte.
  const Bytes stream = Cat({kP,
                            {0x1B, 0x4A, 0xF0},
                            {0x1B, 0x4A, 0x08},
                            kLead,
                            BandHeader(2, 2),
                            {0xFF, 0x01, 0x80, 0x00},
                            BandHeader(5, 1),
                            Repeat(0x0F, 5),
                            kTrail,
                            {0x07},
                            kDocEnd});
  const preview::DecodedStream decoded = DecodeStream(stream);
  ASSERT_FALSE(decoded.error) << decoded.error->message;
  const auto s = preview::SummarizeStream(stream, decoded.commands);
  EXPECT_EQ(s.prologues, 1u);
  EXPECT_EQ(s.doc_trailers, 1u);
  EXPECT_EQ(s.media_leads, 1u);
  EXPECT_EQ(s.media_trails, 1u);
  EXPECT_EQ(s.feeds, 2u);
  // 240 + 8, the sum over both feeds.
  EXPECT_EQ(s.feed_dots, 248u);
  EXPECT_EQ(s.bands, 2u);
  EXPECT_EQ(s.band_rows, 3u);
  EXPECT_EQ(s.min_width_bytes, 2u);
  EXPECT_EQ(s.max_width_bytes, 5u);
  // Dots are the bits set in the pictures: FF has 8, 01 and 80 have one each, 00 has none, and
  // each of the five 0F bytes has 4, which makes 30.
  EXPECT_EQ(s.dots, 8u + 1u + 1u + 5u * 4u);
  EXPECT_EQ(s.unknown_runs, 1u);
  EXPECT_EQ(s.unknown_bytes, 1u);
}

}  // namespace
}  // namespace kestrel::test
