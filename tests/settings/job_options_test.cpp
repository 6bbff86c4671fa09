// The job options over the PPD defaults and the built-in values.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/setting_table.h"
#include "settings/settings.h"
#include "settings_fixture.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::CaptureLog;
using test::ExpectedBuiltinSettings;
using test::OptionList;
using test::SettingsEqual;
using test::WritePpd;

using Log = std::vector<std::string>;

// Feeds print options to set_pstops_options and compares both the record it fills and the lines it
// logs. RunOptions starts from a cleared record, optionally with a PPD, and returns the two
// together; WithoutPpd builds the log expected when there is no PPD. The layers apply in a fixed
// order: built-in values, then PPD defaults, then options in array order, and last the closing
// darkness and speed lines. Most tests therefore take the built-in record, change the fields in
// question and compare the whole, which also catches a field changed by accident.
struct OptionsRun {
  DocSettings doc;
  Log log;
};

// set_pstops_options on a cleared record, with the PPD as given.
OptionsRun RunOptions(const OptionList& options, std::optional<std::string> ppd = std::nullopt) {
  // The braces zero the record. This matters for max_width, which the built-in values leave as it
  // was.
  OptionsRun run{};
  run.log = CaptureLog([&](const JobContext& job) {
    // A missing PPD is passed as a null path, not as an empty string.
    set_pstops_options(run.doc, options.count(), options.data(), ppd ? ppd->c_str() : nullptr, job);
  });
  return run;
}

// The log of a run without PPD: the PPD reader's two lines, the lines of the
// options (`own`), and the closing darkness and speed lines.
Log WithoutPpd(const Log& own, int darkness, int speed) {
  // The first line ends at the equals sign because there is no path to show.
  Log log{"PPD=", "can't param ppdfile"};
  log.insert(log.end(), own.begin(), own.end());
  // These two lines close the log even if no option touched the fields. They are the only trace of
  // a Darkness option, and they repeat the speed after a PrintSpeed option.
  log.push_back("doc->darkness = " + std::to_string(darkness));
  log.push_back("doc->speed = " + std::to_string(speed));
  return log;
}

TEST(JobOptions, NoOptionsNoPpdGivesTheBuiltInValues) {
  const OptionsRun run = RunOptions(OptionList{});
  EXPECT_TRUE(SettingsEqual(run.doc, ExpectedBuiltinSettings()));
  EXPECT_EQ(run.log, WithoutPpd({}, 1, 4));
}

TEST(JobOptions, BuiltInValuesReplaceEverythingButMaxWidth) {
  DocSettings doc{};
  // Filling the listed fields with 99 exposes any that the built-in values fail to overwrite; a
  // zeroed record would hide those whose built-in value is 0.
  for (const RecordField& field : kRecordFields) doc.*field.member = 99;
  CaptureLog([&](const JobContext& job) { set_pstops_options(doc, 0, nullptr, nullptr, job); });
  DocSettings want = ExpectedBuiltinSettings();
  // The old width limit survives the call, so a caller reusing a record must clear it first.
  want.max_width = 99;
  EXPECT_TRUE(SettingsEqual(doc, want));
}

// One option of each keyword alone: the field it sets and the line it logs.
TEST(JobOptions, EachKeywordSetsItsFieldAndLogsItsLine) {
  // The four side keywords share the SavePaper field, one bit each: up 1, down 2, right 4, left 8.
  // SavePaper itself takes the whole mask, so 15 is all four.
  const struct {
    const char* name;
    const char* value;
    int16_t DocSettings::* field;
    int16_t stored;
    const char* line;  // empty: the keyword logs nothing
  } cases[] = {
      {"Darkness", "7", &DocSettings::darkness, 7, ""},
      {"PrintSpeed", "45", &DocSettings::speed, 4, "doc->speed = 4"},
      {"Horizontal", "-3", &DocSettings::horizontal, -3, ""},
      {"Vertical", "5", &DocSettings::vertical, 5, ""},
      {"MediaType", "2", &DocSettings::mediaType, 2, "doc->mediaType = 2"},
      {"PrintMode", "4", &DocSettings::mode, 4, "doc->mode = 4"},
      {"Rotate", "2x", &DocSettings::rotate, 2, "doc->rotate = 2"},
      {"ImgMirror", "1", &DocSettings::MirrorImage, 1, "doc->MirrorImage = 1"},
      {"ImgNegative", "1", &DocSettings::NegativeImage, 1, "doc->NegativeImage = 1"},
      {"Feed", "9", &DocSettings::feed, 9, "doc->feed = 9"},
      {"GapHeight", "4", &DocSettings::gap_height, 4, "doc->gap_height = 4"},
      {"GapOffset", "2", &DocSettings::gap_offset, 2, "doc->gap_offset = 2"},
      {"LabelLocate", "1", &DocSettings::LabelLocate, 1, "doc->LabelLocate = 1"},
      {"FeedBefDoc", "5", &DocSettings::FeedBefDoc, 5, "doc->FeedBefDoc = 5"},
      {"FeedAftDoc", "10", &DocSettings::FeedAftDoc, 10, "doc->FeedAftDoc = 10"},
      {"FeedBefPage", "6", &DocSettings::FeedBefPage, 6, "doc->FeedBefPage = 6"},
      {"FeedAftPage", "7", &DocSettings::FeedAftPage, 7, "doc->FeedAftPage = 7"},
      {"Cutter", "1", &DocSettings::cutter, 1, "doc->cutter = 1"},
      {"CashDrawer", "2", &DocSettings::cash_drawer, 2, "doc->cash_drawer = 2"},
      {"Buzzer", "3", &DocSettings::buzzer, 3, "doc->buzzer = 3"},
      {"PageFrontLogo", "4", &DocSettings::page_front_logo, 4, "doc->page_front_logo = 4"},
      {"PageTailLogo", "5", &DocSettings::page_tail_logo, 5, "doc->page_tail_logo = 5"},
      {"SavePaper", "15", &DocSettings::SavePaper, 15, "doc->SavePaper = 15"},
      {"SavePaperLeft", "1", &DocSettings::SavePaper, 8, "doc->SavePaperLeft = 1"},
      {"SavePaperRight", "1", &DocSettings::SavePaper, 4, "doc->SavePaperRight = 1"},
      {"SavePaperUp", "1", &DocSettings::SavePaper, 1, "doc->SavePaperUp = 1"},
      {"SavePaperDown", "1", &DocSettings::SavePaper, 2, "doc->SavePaperDown = 1"},
  };
  for (const auto& c : cases) {
    const OptionsRun run = RunOptions(OptionList{{c.name, c.value}});
    DocSettings want = ExpectedBuiltinSettings();
    // Only this field may differ from the built-in record, so a keyword that also disturbs another
    // field fails.
    want.*c.field = c.stored;
    EXPECT_TRUE(SettingsEqual(run.doc, want)) << c.name;
    // An empty `line` must become an empty log, not a log holding one empty line.
    const Log own = *c.line != '\0' ? Log{c.line} : Log{};
    EXPECT_EQ(run.log, WithoutPpd(own, want.darkness, want.speed)) << c.name;
  }
}

TEST(JobOptions, OnlyTheFirstOptionOfAKeywordCounts) {
  const OptionsRun run = RunOptions(
      OptionList{{"Darkness", "3"}, {"MediaType", "2"}, {"Darkness", "5"}, {"MediaType", "4"}});
  // The first value wins, 3 over 5 and 2 over 4. The skipped MediaType leaves no log line either.
  EXPECT_EQ(run.doc.darkness, 3);
  EXPECT_EQ(run.doc.mediaType, 2);
  EXPECT_EQ(run.log, WithoutPpd({"doc->mediaType = 2"}, 3, 4));
}

TEST(JobOptions, NamesMatchExactlyAndCaseSensitively) {
  // Each name misses "Darkness" in one way: case, a trailing space, a shortened name, no name, an
  // extra letter. None may set a field or log a line.
  const OptionsRun run = RunOptions(OptionList{{"darkness", "5"},
                                               {"DARKNESS", "6"},
                                               {"Darkness ", "7"},
                                               {"Dark", "8"},
                                               {"", "9"},
                                               {"DarknessX", "9"}});
  EXPECT_TRUE(SettingsEqual(run.doc, ExpectedBuiltinSettings()));
  EXPECT_EQ(run.log, WithoutPpd({}, 1, 4));
}

TEST(JobOptions, NumbersReadLikeAtoiAndKeepTheirLow16Bits) {
  const struct {
    const char* edge;
    const char* value;
    // Values wrap modulo 65536: 70000 - 65536 = 4464 and 40000 - 65536 = -25536. The 20-digit
    // number first stops at the largest integer, whose low 16 bits are all ones, and that reads as
    // -1.
    int16_t stored;
  } cases[] = {
      {"70000 keeps its low 16 bits", "70000", 4464},
      {"40000 turns negative", "40000", -25536},
      {"trailing text", "12mm", 12},
      {"text before the digits", "x2", 0},
      {"empty", "", 0},
      {"minus zero", "-0", 0},
      {"exponent is not read", "1e30", 1},
      {"nan is no number", "nan", 0},
      {"beyond 32 bits saturates", "99999999999999999999", -1},
  };
  for (const auto& c : cases) {
    const OptionsRun run = RunOptions(OptionList{{"MediaType", c.value}});
    EXPECT_EQ(run.doc.mediaType, c.stored) << c.edge;
    EXPECT_EQ(run.log, WithoutPpd({"doc->mediaType = " + std::to_string(c.stored)}, 1, 4))
        << c.edge;
  }
}

TEST(JobOptions, PrintSpeedIsDividedByTenThenNarrowed) {
  const struct {
    const char* value;
    int16_t speed;
  } cases[] = {{"45", 4}, {"9", 0}, {"-45", -4}, {"400000", -25536}};
  // The speed line is expected twice, once from the option and once in the closing lines.
  for (const auto& c : cases) {
    const OptionsRun run = RunOptions(OptionList{{"PrintSpeed", c.value}});
    EXPECT_EQ(run.doc.speed, c.speed) << c.value;
    const std::string line = "doc->speed = " + std::to_string(c.speed);
    EXPECT_EQ(run.log, WithoutPpd({line}, 1, c.speed)) << c.value;
  }
}

TEST(JobOptions, SideKeywordTestsTheNumberBeforeNarrowing) {
  // The low 16 bits of 65536 are all zero, so a test made after narrowing would leave the bit
  // unset. The log also shows the full number.
  const OptionsRun run = RunOptions(OptionList{{"SavePaperLeft", "65536"}});
  EXPECT_EQ(run.doc.SavePaper, 8);
  EXPECT_EQ(run.log, WithoutPpd({"doc->SavePaperLeft = 65536"}, 1, 4));
}

TEST(JobOptions, LaterOfWholeMaskAndSideDecides) {
  // A side changes only its own bit: 15 without the up bit is 14. "yes" reads as 0 and so does not
  // set left, while "2" is merely nonzero and sets the right bit, 4.
  const struct {
    const char* edge;
    std::vector<std::pair<std::string, std::string>> options;
    int16_t mask;
  } cases[] = {
      {"side after the mask clears its bit", {{"SavePaper", "15"}, {"SavePaperUp", "0"}}, 14},
      {"mask after the side replaces it", {{"SavePaperUp", "0"}, {"SavePaper", "15"}}, 15},
      {"sides add up",
       {{"SavePaperDown", "1"}, {"SavePaperLeft", "yes"}, {"SavePaperRight", "2"}},
       2 | 4},
      {"negative mask is taken whole", {{"SavePaper", "-1"}}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunOptions(OptionList(c.options)).doc.SavePaper, c.mask) << c.edge;
  }
}

TEST(JobOptions, OptionsOverridePpdDefaults) {
  const std::string ppd = WritePpd(
      "*DefaultDarkness: 2\n*DefaultSavePaperUp: 1\n*DefaultSavePaperDown: 1\n"
      "*DefaultMediaType: 1\n*DefaultFeedAftDoc: 4\n");
  const OptionsRun run =
      RunOptions(OptionList{{"Darkness", "4"}, {"SavePaperRight", "1"}, {"MediaType", "2"}}, ppd);
  EXPECT_EQ(run.doc.darkness, 4);
  // The PPD's up and down bits make 3, and the option adds right: 3 + 4 = 7.
  EXPECT_EQ(run.doc.SavePaper, 7);
  EXPECT_EQ(run.doc.mediaType, 2);
  EXPECT_EQ(run.doc.FeedAftDoc, 4) << "a PPD default without an option stays";
  // Two option lines and the two closing ones. Darkness comes first in the options but logs no
  // line of its own.
  const Log tail(run.log.end() - 4, run.log.end());
  EXPECT_EQ(tail, (Log{"doc->SavePaperRight = 1", "doc->mediaType = 2", "doc->darkness = 4",
                       "doc->speed = 4"}))
      << "the options' lines come in array order after the PPD's";
}

TEST(JobOptions, WholeMaskOptionZeroClearsThePpdMask) {
  // The mask 3 is up and down. An explicit 0 has to count as a value, not as an option left out.
  const std::string ppd = WritePpd("*DefaultSavePaper: 3\n");
  EXPECT_EQ(RunOptions(OptionList{{"SavePaper", "0"}}, ppd).doc.SavePaper, 0);
}

TEST(JobOptions, PageSizeOptionIsLoggedThenConverted) {
  // 226.77 points are 80 mm, the widest custom paper this PPD allows.
  const std::string ppd =
      WritePpd("*DefaultPageSize: w164h4000\n*ParamCustomPageSize Width: 1 points 1 226.77\n");
  const OptionsRun run =
      RunOptions(OptionList{{"PageSize", "Custom.100x150mm"}, {"PageSize", "w288h432"}}, ppd);
  // 100 mm is cut to the 80 mm limit and the height shrinks in proportion, 150 x 80 / 100 = 120.
  // The second PageSize is ignored.
  EXPECT_EQ(run.doc.width_mm, 80);
  EXPECT_EQ(run.doc.height_mm, 120);
  // Five lines for the page size, then the closing two. The size as given and the size in
  // millimetres are logged before the fitted one.
  const Log tail(run.log.end() - 7, run.log.end());
  EXPECT_EQ(tail, (Log{"996_PageSize=PageSize", "997_page_size=Custom.100x150mm",
                       "(src:wxh)|100.000000|150.000000|", "(mm:wxh)|100.000000|150.000000|",
                       "(wxh)|80|120|", "doc->darkness = 1", "doc->speed = 4"}));
}

TEST(JobOptions, NamedPageSizeOptionReplacesThePpdPaper) {
  const std::string ppd = WritePpd("*DefaultPageSize: w164h4000\n");
  const OptionsRun run = RunOptions(OptionList{{"PageSize", "w204h842"}}, ppd);
  // The name counts in points, 72 to the inch: 204 is 71.97 mm and 842 is 297.04 mm, rounded to 72
  // and 297.
  EXPECT_EQ(run.doc.width_mm, 72);
  EXPECT_EQ(run.doc.height_mm, 297);
}

TEST(JobOptions, CustomPageSizeWithoutPpdComesOutAtTheMinimum) {
  // With no PPD to supply a width limit, max_width stays 0 in the cleared record, and the
  // requested 80 x 200 mm is not kept.
  const OptionsRun run = RunOptions(OptionList{{"PageSize", "Custom.80x200mm"}});
  EXPECT_EQ(run.doc.width_mm, 11);
  EXPECT_EQ(run.doc.height_mm, 11);
}

TEST(JobOptions, CustomPageSizeUnderAHugePpdWidthIsDefined) {
  // 1e30 fits no integer type, and C++ leaves a direct conversion of such a float undefined. The
  // expected -1 matches the low 16 bits of the largest int.
  const std::string ppd = WritePpd("*ParamCustomPageSize Width: 1 points 1 1e30\n");
  const OptionsRun run = RunOptions(OptionList{{"PageSize", "Custom.80x200mm"}}, ppd);
  EXPECT_EQ(run.doc.max_width, -1);
  EXPECT_EQ(run.doc.width_mm, 11);
  EXPECT_EQ(run.doc.height_mm, 11);
}

// cupsParseOptions merges repeats (the last value under the first spelling)
// and sorts by name before the options reach the settings.
TEST(JobOptions, ThroughCupsParseOptions) {
  cups_option_t* options = nullptr;
  // CUPS allocates this array, so it must stay alive until set_pstops_options has run and is then
  // released with cupsFreeOptions.
  const int count = cupsParseOptions(
      "MediaType=2 darkness=5 Darkness=3 PageSize=w226h566 Unknown=1 Rotate=1", 0, &options);
  DocSettings doc{};
  const Log log = CaptureLog(
      [&](const JobContext& job) { set_pstops_options(doc, count, options, nullptr, job); });
  cupsFreeOptions(count, options);

  // Darkness keeps its built-in 1: the merged option is named "darkness", which the exact match
  // passes over. 226 x 566 points round to 80 x 200 mm.
  DocSettings want = ExpectedBuiltinSettings();
  want.mediaType = 2;
  want.rotate = 1;
  want.width_mm = 80;
  want.height_mm = 200;
  EXPECT_TRUE(SettingsEqual(doc, want)) << "the merged darkness keeps its lower-case name";
  // A named size logs only the final "(wxh)" line, without the two lines a custom size adds.
  // Unknown leaves no trace.
  EXPECT_EQ(log, WithoutPpd({"doc->mediaType = 2", "996_PageSize=PageSize",
                             "997_page_size=w226h566", "(wxh)|80|200|", "doc->rotate = 1"},
                            1, 4));
}

}  // namespace
}  // namespace kestrel
