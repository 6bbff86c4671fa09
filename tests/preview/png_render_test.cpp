#include "preview/png_render.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "job_stream.h"
#include "png_reader.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

using preview::kDotColour;
using preview::kFeedColour;
using preview::kLeadColour;
using preview::kMarginColour;
using preview::kMarginLeft;
using preview::kMarginTop;
using preview::kPaperColour;
using preview::kTrailColour;

const Bytes kDocEnd{0x10, 0xFF, 0xF1, 0x45};
// A column inside the ticks and strips of the left margin.
constexpr uint32_t kTickX = kMarginLeft / 2;

// Renders `stream` and reads the picture back.
Picture Render(const Bytes& stream) {
  const std::string path = TempPath("paper.png");
  const auto decoded = preview::DecodeStream(stream);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  const auto failure = preview::RenderPaperPng(stream, decoded.commands, path);
  EXPECT_FALSE(failure) << *failure;
  Picture picture = ReadPng(path);
  EXPECT_TRUE(picture.ok) << path;
  std::remove(path.c_str());
  return picture;
}

// Paper row r, dot column c, in picture coordinates.
uint32_t Y(uint32_t paper_row) { return kMarginTop + paper_row; }
uint32_t X(uint32_t dot) { return kMarginLeft + dot; }

// Two copies of a 30-row page of 80 dots on media type 2: each copy between a
// lead and a trail. Column 0 is black on every row, column 79 on the last.
TEST(PaperPicture, StacksBandsAndTicksEveryFraming) {
  Bytes bits(10 * 30, 0);
  for (int32_t r = 0; r < 30; ++r) bits[size_t(r) * 10] = 0x80;
  bits[29 * 10 + 9] = 0x01;
  const BitPage page = BitPageOf(10, 30, bits);
  DocSettings doc = ExpectedBuiltinSettings();
  doc.mediaType = 2;
  const Picture p = Render(JobStream(doc, page, 2));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.width, kMarginLeft + 80 + preview::kMarginRight);
  EXPECT_EQ(p.height, kMarginTop + 60 + preview::kMarginBottom);

  for (uint32_t copy : {0u, 30u}) {
    EXPECT_EQ(p.at(X(0), Y(copy)), kDotColour) << copy;
    EXPECT_EQ(p.at(X(1), Y(copy)), kPaperColour) << copy;
    EXPECT_EQ(p.at(X(79), Y(copy + 28)), kPaperColour) << copy;
    EXPECT_EQ(p.at(X(79), Y(copy + 29)), kDotColour) << copy;
  }
  // Frame around the paper.
  EXPECT_EQ(p.at(X(40), 0), kMarginColour);
  EXPECT_EQ(p.at(X(40), p.height - 1), kMarginColour);
  EXPECT_EQ(p.at(p.width - 1, Y(10)), kMarginColour);
  // Lead ticks below rows 0 and 30, trail ticks above rows 30 and 60.
  EXPECT_EQ(p.at(kTickX, Y(0)), kLeadColour);
  EXPECT_EQ(p.at(kTickX, Y(2)), kLeadColour);
  EXPECT_EQ(p.at(kTickX, Y(3)), kMarginColour);
  EXPECT_EQ(p.at(1, Y(0)), kMarginColour);
  EXPECT_EQ(p.at(kTickX, Y(26)), kMarginColour);
  EXPECT_EQ(p.at(kTickX, Y(27)), kTrailColour);
  EXPECT_EQ(p.at(kTickX, Y(29)), kTrailColour);
  EXPECT_EQ(p.at(kTickX, Y(30)), kLeadColour);
  EXPECT_EQ(p.at(kTickX, Y(32)), kLeadColour);
  EXPECT_EQ(p.at(kTickX, Y(59)), kTrailColour);
  EXPECT_EQ(p.at(kTickX, Y(60)), kMarginColour);
}

// A 16-dot feed, a band as wide as the narrowest paper, then a narrow band.
TEST(PaperPicture, FeedsAreBlankPaperAndNarrowBandsKeepToTheLeft) {
  const Bytes stream = Cat({Prologue(0x10, 1),
                            {0x1B, 0x4A, 16},
                            BandHeader(8, 2),
                            Repeat(0, 16),
                            BandHeader(2, 1),
                            {0xFF, 0xFF},
                            kDocEnd});
  const Picture p = Render(stream);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.width, kMarginLeft + preview::kMinPaperDots + preview::kMarginRight);
  EXPECT_EQ(p.height, kMarginTop + 19 + preview::kMarginBottom);
  EXPECT_EQ(p.at(kTickX, Y(0)), kFeedColour);
  EXPECT_EQ(p.at(kTickX, Y(15)), kFeedColour);
  EXPECT_EQ(p.at(kTickX, Y(16)), kMarginColour);
  EXPECT_EQ(p.at(X(30), Y(8)), kPaperColour);
  EXPECT_EQ(p.at(X(0), Y(18)), kDotColour);
  EXPECT_EQ(p.at(X(15), Y(18)), kDotColour);
  EXPECT_EQ(p.at(X(16), Y(18)), kPaperColour);
  EXPECT_EQ(p.at(X(63), Y(18)), kPaperColour);
}

TEST(PaperPicture, JobWithoutPagesIsAnEmptyFrame) {
  const Picture p = Render(Cat({Prologue(0x30, 1), kDocEnd}));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.width, kMarginLeft + preview::kMinPaperDots + preview::kMarginRight);
  EXPECT_EQ(p.height, kMarginTop + preview::kMarginBottom);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

TEST(PaperPicture, PaperTooLongForAPictureIsRefused) {
  Bytes stream = Prologue(0x10, 1);
  for (int i = 0; i < 4000; ++i) stream.insert(stream.end(), {0x1B, 0x4A, 250});
  const std::string path = TempPath("long.png");
  const auto failure =
      preview::RenderPaperPng(stream, preview::DecodeStream(stream).commands, path);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure,
            "the paper is 1000000 rows (125000 mm) long, more than the 1000000 rows a picture "
            "can have");
  EXPECT_FALSE(Exists(path));
}

TEST(PaperPicture, UnwritablePathGivesAMessage) {
  const Bytes stream = Cat({Prologue(0x10, 1), kDocEnd});
  const auto commands = preview::DecodeStream(stream).commands;
  const std::string missing = TempPath("no-such-dir") + "/paper.png";
  const auto failure = preview::RenderPaperPng(stream, commands, missing);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "cannot create " + missing + ": No such file or directory");
}

// A device that takes no bytes: the failure is reported and the device, not
// being a file the renderer made, is left in place.
TEST(PaperPicture, FailedWriteIsReportedAndLeavesDevicesAlone) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Bytes stream = Cat({Prologue(0x10, 1), kDocEnd});
  const auto failure =
      preview::RenderPaperPng(stream, preview::DecodeStream(stream).commands, "/dev/full");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("cannot write /dev/full: ", 0), 0u) << *failure;
  EXPECT_TRUE(Exists("/dev/full"));
}

}  // namespace
}  // namespace kestrel::test
