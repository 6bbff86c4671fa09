// The reader of the renderer's records: a good stream gives its pages, and
// each rule broken gives the result that names it, with no page picture left.
#include "documents/render_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "documents/image_page.h"

namespace kestrel::documents {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds record streams in memory, from the Encode functions for correct parts and from raw words
// and bytes for broken ones, and runs them through RecordReader. ReadAll drives the reader in the
// order it needs, the greeting first and then record after record, and gathers everything in an
// Outcome for the tests to compare. The remaining tests cover page selection and the renderer's
// argument list, which is written, parsed back and then spoiled one argument at a time.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Pixels(size_t n, uint8_t v) { return Bytes(n, v); }

// Makes records word by word, for streams that are to break a rule. In the cases below {1, 10}
// opens a log line of 10 bytes, {2, 1, 16} is a page header that stops after the width, and {4, 7,
// 0} is an error of kind 7 with no text.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) AppendWord(out, w);
  return out;
}

// When the greeting fails, last keeps its initial Ok, so hello has to be looked at first. The
// records are those read in full before the reading stopped.
struct Outcome {
  ParseResult hello = ParseResult::Ok;
  std::vector<Record> records;
  ParseResult last = ParseResult::Ok;
  std::string detail;
};

// Reads until an End or Error record, or the first result that is not Ok. Bytes after a final
// record are not looked at, and a stream without one ends with the result of the failing Next.
Outcome ReadAll(const Bytes& stream, const PageRule& rule, const JobContext& job = {}) {
  MemorySource source(stream.data(), stream.size());
  RecordReader reader(source, rule, job);
  Outcome out;
  out.hello = reader.ReadHello();
  if (out.hello != ParseResult::Ok) return out;
  for (;;) {
    Record r;
    out.last = reader.Next(r, out.detail);
    if (out.last != ParseResult::Ok) return out;
    const bool done = r.type == RecordType::End || r.type == RecordType::Error;
    out.records.push_back(std::move(r));
    if (done) return out;
  }
}

const PageRule kLabel{16, 8, {}};
// A height of 0 leaves the number of rows to the page header, within the limits that the roll
// cases below test; kLabel takes exactly 8 rows. Empty ranges select every page.
const PageRule kRoll{16, 0, {}};

TEST(RenderProtocolTest, AGoodStreamGivesItsRecords) {
  const Bytes stream =
      Cat({EncodeHello(), EncodeLog("PDF: a note\x01"), EncodePageHeader(1, 16, 8), Pixels(128, 7),
           EncodePageHeader(3, 16, 8), Pixels(128, 9), EncodeEnd(2)});
  // Page 4 is selected but not sent, which is no fault. The end record counts the pages sent, 2
  // here, and not the last page's number, 3.
  const Outcome out = ReadAll(stream, PageRule{16, 8, {{1, 1}, {3, 4}}});
  ASSERT_EQ(out.last, ParseResult::Ok);
  ASSERT_EQ(out.records.size(), 4u);
  EXPECT_EQ(out.records[0].text, "PDF: a note ");  // control characters become spaces
  EXPECT_EQ(out.records[1].number, 1);
  EXPECT_EQ(out.records[1].picture.width(), 16);
  EXPECT_EQ(out.records[1].picture.rows(), 8);
  // A pixel is one byte, so a page of 16 x 8 has 128 of them and index 127 is the last.
  EXPECT_EQ(out.records[1].picture.data()[127], 7);
  EXPECT_EQ(out.records[2].number, 3);
  EXPECT_EQ(out.records[2].picture.data()[0], 9);
  EXPECT_EQ(out.records[3].pages, 2);

  // An error record finishes the stream by itself, with no end record after it.
  const Bytes error = Cat({EncodeHello(), EncodeError(ErrorKind::Password, "locked")});
  const Outcome e = ReadAll(error, kLabel);
  ASSERT_EQ(e.records.size(), 1u);
  EXPECT_EQ(e.records[0].kind, ErrorKind::Password);
  EXPECT_EQ(e.records[0].text, "locked");

  const Bytes roll =
      Cat({EncodeHello(), EncodePageHeader(1, 16, 24), Pixels(384, 0), EncodeEnd(1)});
  EXPECT_EQ(ReadAll(roll, kRoll).last, ParseResult::Ok);
}

// A page is read into a picture from the job's page memory, so that the job's
// allocation seam (and its page bound) applies to it.
TEST(RenderProtocolTest, APageWithoutItsPictureIsNoMemory) {
  const Bytes stream = Cat({EncodeHello(), EncodePageHeader(1, 16, 8), Pixels(128, 7)});
  JobContext job;
  std::vector<uint64_t> asked;
  // Returning true refuses the allocation. Only gray pages are refused and noted; buffers of other
  // kinds go through.
  job.refuse_allocation = [&asked](BufferKind kind, uint64_t bytes) {
    if (kind == BufferKind::GrayPage) asked.push_back(bytes);
    return kind == BufferKind::GrayPage;
  };
  const Outcome out = ReadAll(stream, PageRule{16, 8, {}}, job);
  EXPECT_EQ(out.last, ParseResult::NoMemory);
  EXPECT_TRUE(out.records.empty());
  // One request of 16 x 8 = 128 bytes: the reader asks once for the whole page and does not try
  // again after the refusal.
  EXPECT_EQ(asked, std::vector<uint64_t>{128});
}

TEST(RenderProtocolTest, EachBrokenRuleIsFound) {
  const Bytes hello = EncodeHello();
  // A correct page, for the cases whose fault lies in what follows it, in its repetition or in the
  // ranges.
  const Bytes page1 = Cat({EncodePageHeader(1, 16, 8), Pixels(128, 0)});
  struct Case {
    const char* name;
    PageRule rule;
    Bytes stream;
    ParseResult want;
  };
  // Eof means that the stream stopped between records or before the greeting, Truncated that it
  // stopped inside one. Bad pages carry the pixels their header promises, as 24 x 8 = 192, so that
  // the header alone is at fault; some have none, since the header must be refused before any
  // pixel is read. 65544 is 8 x 8193, so it passes the multiple of 8 and fails on length.
  const Case cases[] = {
      {"nothing at all", kLabel, {}, ParseResult::Eof},
      {"a wrong magic", kLabel, Words({0x12345678, 1}), ParseResult::Malformed},
      {"another version", kLabel, Words({kProtocolMagic, 2}), ParseResult::Malformed},
      {"a greeting cut short", kLabel, Bytes(hello.begin(), hello.begin() + 6),
       ParseResult::Truncated},
      {"no end record", kLabel, Cat({hello, page1}), ParseResult::Eof},
      {"an unknown record", kLabel, Cat({hello, Words({9})}), ParseResult::Malformed},
      {"a record type cut short", kLabel, Cat({hello, Bytes{2, 0}}), ParseResult::Truncated},
      {"a page of another width", kLabel, Cat({hello, EncodePageHeader(1, 24, 8), Pixels(192, 0)}),
       ParseResult::Malformed},
      {"a page of another height", kLabel,
       Cat({hello, EncodePageHeader(1, 16, 16), Pixels(256, 0)}), ParseResult::Malformed},
      {"a roll page of no rows", kRoll, Cat({hello, EncodePageHeader(1, 16, 0)}),
       ParseResult::Malformed},
      {"a roll page of rows not a multiple of 8", kRoll,
       Cat({hello, EncodePageHeader(1, 16, 12), Pixels(192, 0)}), ParseResult::Malformed},
      {"a roll page beyond the longest", kRoll, Cat({hello, EncodePageHeader(1, 16, 65544)}),
       ParseResult::Malformed},
      {"a page of 4G x 4G", kRoll, Cat({hello, EncodePageHeader(1, 0xffffffff, 0xffffffff)}),
       ParseResult::Malformed},
      {"page 0", kLabel, Cat({hello, EncodePageHeader(0, 16, 8), Pixels(128, 0)}),
       ParseResult::Malformed},
      {"a page twice", kLabel, Cat({hello, page1, page1}), ParseResult::Malformed},
      {"a page not asked for", PageRule{16, 8, {{2, 3}}}, Cat({hello, page1}),
       ParseResult::Malformed},
      {"a page cut inside its pixels", kLabel,
       Cat({hello, EncodePageHeader(1, 16, 8), Pixels(100, 0)}), ParseResult::Truncated},
      {"a page header cut short", kLabel, Cat({hello, Words({2, 1, 16})}), ParseResult::Truncated},
      {"an end that counts pages not sent", kLabel, Cat({hello, page1, EncodeEnd(2)}),
       ParseResult::Malformed},
      {"a line longer than 1024 bytes", kLabel, Cat({hello, Words({1, 1025}), Pixels(1025, 65)}),
       ParseResult::Malformed},
      {"a line cut short", kLabel, Cat({hello, Words({1, 10}), Pixels(5, 65)}),
       ParseResult::Truncated},
      {"an error of unknown kind", kLabel, Cat({hello, Words({4, 7, 0})}), ParseResult::Malformed},
      {"an error of no kind", kLabel, Cat({hello, Words({4, 0, 0})}), ParseResult::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = ReadAll(c.stream, c.rule);
    const ParseResult got = out.hello != ParseResult::Ok ? out.hello : out.last;
    EXPECT_EQ(int(got), int(c.want)) << out.detail;
    // ReadHello gives no detail, so a text is expected only when a record was malformed.
    if (c.want == ParseResult::Malformed && out.hello == ParseResult::Ok) {
      EXPECT_FALSE(out.detail.empty());
    }
  }
}

TEST(RenderProtocolTest, PageSelection) {
  EXPECT_TRUE(PageSelected({}, 1));
  EXPECT_TRUE(PageSelected({}, 1000));
  // Both ends of a range belong to it, and {7, 7} is a single page.
  const std::vector<PageRange> ranges = {{2, 3}, {7, 7}};
  EXPECT_FALSE(PageSelected(ranges, 1));
  EXPECT_TRUE(PageSelected(ranges, 2));
  EXPECT_TRUE(PageSelected(ranges, 3));
  EXPECT_FALSE(PageSelected(ranges, 4));
  EXPECT_TRUE(PageSelected(ranges, 7));
  EXPECT_FALSE(PageSelected(ranges, 8));
}

TEST(RenderArgumentsTest, RoundTripAndRefusals) {
  RenderSettings s;
  s.format = Format::Jpeg;
  // The four margins differ, so that bottom coming back as 4 shows it was not mixed up with
  // another.
  s.media = Media{640, 0, 1, 2, 3, 4};
  s.scaling = Scaling::Fill;
  s.orientation = Orientation::ReverseLandscape;
  s.ranges = {{1, 2}, {5, 9}};
  s.document_bytes = 1000;
  s.image_pixels = 2000;
  s.fault = Fault::Hang;
  s.cpu_seconds = 7;
  s.memory_bytes = 3000;
  const std::vector<std::string> args = RenderArguments(s);
  RenderSettings back;
  ASSERT_TRUE(ParseRenderArguments(args, back));
  EXPECT_EQ(back.format, s.format);
  EXPECT_EQ(back.media.width, 640);
  EXPECT_EQ(back.media.bottom, 4);
  EXPECT_EQ(back.scaling, s.scaling);
  EXPECT_EQ(back.orientation, s.orientation);
  ASSERT_EQ(back.ranges.size(), 2u);
  EXPECT_EQ(back.ranges[1].last, 9);
  EXPECT_EQ(back.fault, Fault::Hang);
  EXPECT_EQ(back.cpu_seconds, 7);
  EXPECT_EQ(back.memory_bytes, 3000);
  // 0 is a valid value here and must survive the round trip, while cpu-seconds=0 is refused below.
  s.memory_bytes = 0;  // no limit
  ASSERT_TRUE(ParseRenderArguments(RenderArguments(s), back));
  EXPECT_EQ(back.memory_bytes, 0);

  // Copies the good list and replaces one argument, so each list made with it has a single fault.
  // The indexes are positions in what RenderArguments returns, such as 0 for the format and 9 for
  // the ranges, and must follow any change of that order.
  const auto with = [&](size_t index, const std::string& arg) {
    std::vector<std::string> changed = args;
    changed[index] = arg;
    return changed;
  };
  // The second list has the right number of arguments, but the width twice and no format. In
  // "width=64O" the last character is a letter, so a number must be digits to its end.
  const std::vector<std::vector<std::string>> bad = {
      std::vector<std::string>(args.begin(), args.end() - 1),  // one missing
      with(0, args[1]),                                        // one twice
      with(1, "width=64O"),
      with(1, "width=0"),
      with(7, "scaling=shrink"),
      with(8, "orientation=8"),
      with(9, "ranges=3-2"),
      with(9, "ranges=1-2,"),
      with(9, "ranges="),
      with(10, "document-bytes=-1"),
      with(12, "fault=later"),
      with(13, "cpu-seconds=0"),
      with(14, "memory-bytes=-1"),
      with(0, "format"),
  };
  for (const auto& b : bad) {
    RenderSettings out;
    EXPECT_FALSE(ParseRenderArguments(b, out)) << ::testing::PrintToString(b);
  }
}

}  // namespace
}  // namespace kestrel::documents
