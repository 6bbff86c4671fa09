// Runs the kestrel-preview program itself.
#include <gtest/gtest.h>

#include "job_stream.h"
#include "png_reader.h"
#include "support/raster_fixture.h"
#include "support/run_program.h"

namespace kestrel::test {
namespace {

// Exit statuses from a normal end are 0 or more, so -1 cannot pass for one of them.
struct ToolRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args`, `input` on standard input.
ToolRun RunPreview(std::vector<std::string> args, const Bytes& input = {}) {
  // The program's own name goes first, as argv[0], so callers list just the arguments after it.
  // The list is a copy, so theirs stays unchanged.
  args.insert(args.begin(), "kestrel-preview");
  const ProgramRun program = RunProgram(KESTREL_PREVIEW_BINARY, args, EnvironmentWith({}), input);
  // The exit status says something only about a program that ended by itself, so an end by signal
  // fails the calling test here.
  EXPECT_EQ(program.signal, 0) << "ended by signal " << program.signal;
  return {program.exit_status, std::string(program.out.begin(), program.out.end()), program.err};
}

// 72 bytes make a row of 576 dots. The 30 rows of a copy go out as bands of 24 and 6 rows, so two
// copies give 4 bands and 60 rows.
Bytes TwoCopiesOnType2() {
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  return JobStream(doc, NumberedBitPage(72, 30), 2);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PreviewTool, ListsAStreamFileAndEndsWithTheCounts) {
  const Bytes stream = TwoCopiesOnType2();
  const std::string path = WriteFile("job.prn", stream);
  const ToolRun run = RunPreview({path});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this.
  EXPECT_EQ(run.out.rfind("00000000  document prologue  media code 30 = mediaType 2", 0), 0u)
      << run.out;
  // The expected text runs from the last line of the listing into the summary, which pins their
  // order as well as the counts.
  EXPECT_TRUE(Contains(run.out, "  end of stream      " + std::to_string(stream.size()) +
                                    " bytes\nsummary: prologues=1 trailers=1 media-leads=2 "
                                    "media-trails=2 feeds=0 feed-dots=0 feed-mm=0 bands=4 "
                                    "rows=60 width-bytes=72 "))
      << run.out;
  std::remove(path.c_str());
}

TEST(PreviewTool, ReadsStandardInputAndCanPrintTheCountsAlone) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--summary"}, std::vector<std::string>{"--summary", "-"}}) {
    // Without a file argument, and with "-", the stream comes from standard input.
    const ToolRun run = RunPreview(args, TwoCopiesOnType2());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("summary: prologues=1 ", 0), 0u) << run.out;
    // A single newline proves that the listing is left out.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
}

struct FaultyStream {
  const char* name;
  Bytes stream;
  // Without the "kestrel-preview: standard input: " in front and the newline behind, which the
  // test adds.
  std::string message;  // the line on standard error
};
void PrintTo(const FaultyStream& c, std::ostream* os) { *os << c.name; }

class FaultyStreams : public ::testing::TestWithParam<FaultyStream> {};

TEST_P(FaultyStreams, FailWithTheOffsetOnStandardError) {
  const ToolRun run = RunPreview({}, GetParam().stream);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "kestrel-preview: standard input: " + GetParam().message + "\n");
  // The newline before "summary:" shows that something is still listed ahead of the counts when
  // the stream is faulty.
  EXPECT_TRUE(Contains(run.out, "\nsummary: ")) << run.out;
}

const Bytes kDocEnd{0x10, 0xFF, 0xF1, 0x45};

// `size` must not exceed the number of bytes there are.
Bytes CutAt(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + long(size));
}

// The prologue takes 15 bytes and the media lead 3, so the first band begins at 18. Its header
// takes 8 more, so a cut at 100 leaves 100 - 26 = 74 of the 72 * 24 = 1728 picture bytes. A cut at
// 18 falls exactly between two commands.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyStreams,
    ::testing::Values(
        FaultyStream{"CutInABand", CutAt(TwoCopiesOnType2(), 100),
                     "band at offset 18 (0x12) is cut short: the stream ends at offset 100 (0x64) "
                     "with 74 of its 1728 picture bytes"},
        FaultyStream{
            "CutBetweenCommands", CutAt(TwoCopiesOnType2(), 18),
            "the stream ends at offset 18 (0x12) without the document trailer 10 FF F1 45"},
        FaultyStream{"MalformedPrologue", Bytes{0x10, 0xFF, 0xF1, 0x02, 0x00},
                     "document prologue at offset 0 (0x0) has 00 where 10 belongs at offset 4 "
                     "(0x4)"},
        FaultyStream{"UnknownBytes", Cat({Prologue(0x30, 1), {0x1B, 0x40, 0x0A}, kDocEnd}),
                     "3 bytes not understood, the first at offset 15 (0xf)"},
        FaultyStream{"Empty",
                     {},
                     "the stream begins with nothing instead of the document prologue at offset 0 "
                     "(0x0)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PreviewTool, DrawsThePaperEvenOfACutStream) {
  const std::string png = TempPath("paper.png");
  // The first band ends at 26 + 1728 = 1754 and the second would end at 2194, so a cut at 2000
  // leaves one whole band to draw.
  const ToolRun run = RunPreview({"--summary", "--png", png}, CutAt(TwoCopiesOnType2(), 2000));
  EXPECT_EQ(run.exit_status, 1);
  const Picture picture = ReadPng(png);
  ASSERT_TRUE(picture.ok) << run.err;
  EXPECT_EQ(picture.width, preview::kMarginLeft + 576 + preview::kMarginRight);
  EXPECT_EQ(picture.height, preview::kMarginTop + 24 + preview::kMarginBottom);  // the first band
  std::remove(png.c_str());

  // The first picture is gone by now, so this one must come from the "--png=" form. If it were
  // missing, ReadPng would give height 0.
  const ToolRun whole = RunPreview({"--png=" + png}, TwoCopiesOnType2());
  EXPECT_EQ(whole.exit_status, 0) << whole.err;
  EXPECT_EQ(ReadPng(png).height, preview::kMarginTop + 60 + preview::kMarginBottom);
  std::remove(png.c_str());
}

TEST(PreviewTool, UsageAndInputErrorsExitWith2) {
  const std::string missing = TempPath("missing.prn");
  const struct {
    std::vector<std::string> args;
    // Just the beginning of the message, since the usage text and the system's reason may follow.
    std::string err_start;
  } cases[] = {
      {{"--bogus"}, "kestrel-preview: unexpected argument \"--bogus\"\nusage: "},
      {{"a.prn", "b.prn"}, "kestrel-preview: unexpected argument \"b.prn\"\nusage: "},
      {{"--png"}, "kestrel-preview: unexpected argument \"--png\"\nusage: "},
      {{missing}, "kestrel-preview: cannot open " + missing + ": No such file or directory\n"},
      {{"--png", TempPath("no-dir") + "/x.png"}, "kestrel-preview: cannot create "},
  };
  for (const auto& c : cases) {
    // The input is a sound document, so the status 2 comes from the arguments or the paths and not
    // from a stream fault, which gives 1.
    const ToolRun run = RunPreview(c.args, Cat({Prologue(0x10, 1), kDocEnd}));
    EXPECT_EQ(run.exit_status, 2) << c.args[0];
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
  }
  // Help that was asked for goes to standard output with status 0, while the usage after a wrong
  // argument goes to standard error.
  const ToolRun help = RunPreview({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("usage: kestrel-preview ", 0), 0u);
}

}  // namespace
}  // namespace kestrel::test
