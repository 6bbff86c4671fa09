// The IPP settings of a job and the settings they make: each the same as the
// filter's for the job options they stand for (written out here, apart from
// the application's mapping), and each map from IPP beside its inverse.
#include "printer_app/ipp_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/job_context.h"
#include "printer_app/driver.h"
#include "printer_app/random_settings.h"
#include "settings/setting_table.h"
#include "settings/settings.h"
#include "settings/settings_fixture.h"

namespace kestrel::app {
namespace {

// The PPD is read from the source tree through a compile-time macro, so the tests don't depend on
// the working directory. Filter and App both default to it: the two sides of a comparison must use
// the same PPD.
const std::string kShippedPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";

// The PPD's defaults are laid over the built-in settings, with no job options. JobDocSettings
// takes the result as the base that a job's values go on top of.
DocSettings PpdDefaults(const std::string& ppd) {
  DocSettings doc = BuiltinSettings();
  set_pstops_with_ppd(doc, ppd.c_str(), JobContext{});
  return doc;
}

// What the filter's settings code makes of `options` ("Name=value ...") with
// the PPD `ppd`.
DocSettings Filter(const std::string& options, const std::string& ppd = kShippedPpd) {
  // cupsParseOptions allocates the array, so it starts as null with a count of 0 and is freed only
  // after set_pstops_options has read it.
  cups_option_t* parsed = nullptr;
  const int count = cupsParseOptions(options.c_str(), 0, &parsed);
  // Unlike PpdDefaults, this does not start from BuiltinSettings: whatever App gets from there has
  // to come out of set_pstops_options itself for the two to compare equal.
  DocSettings doc{};
  set_pstops_options(doc, count, parsed, ppd.c_str(), JobContext{});
  cupsFreeOptions(count, parsed);
  return doc;
}

// The application's side of each comparison: the PPD's defaults first, then the job's IPP values
// over them.
DocSettings App(const IppJobSettings& s, const std::string& ppd = kShippedPpd) {
  return JobDocSettings(PpdDefaults(ppd), s);
}

// The job's settings are the filter's for `options`.
::testing::AssertionResult AsOptions(const IppJobSettings& s, const std::string& options) {
  return test::SettingsEqual(App(s), Filter(options));
}

TEST(JobDocSettings, NothingGivenLeavesThePpdsDefaults) {
  EXPECT_TRUE(AsOptions(IppJobSettings{}, ""));
}

TEST(JobDocSettings, PageSizeIsTheMediaSizeInMillimetresWithTwoDecimals) {
  struct Case {
    int width, length;
    const char* want;
  };
  // Sizes are in hundredths of a millimetre, so 8005 becomes 80.05 and a length of 1 becomes 0.01.
  // A width of 0 means no size even with a length beside it: the empty option string then expects
  // the PPD's own page size.
  const Case cases[] = {
      {5800, 20000, "PageSize=Custom.58.00x200.00mm"},
      {7620, 5080, "PageSize=Custom.76.20x50.80mm"},  // 3 x 2 in
      {2540, 1270, "PageSize=Custom.25.40x12.70mm"},
      {8005, 1, "PageSize=Custom.80.05x0.01mm"},
      {0, 20000, ""},  // no size
  };
  for (const Case& c : cases) {
    IppJobSettings s;
    s.media_width = c.width;
    s.media_length = c.length;
    EXPECT_TRUE(AsOptions(s, c.want)) << c.width << "x" << c.length;
  }
}

TEST(JobDocSettings, DarknessIsTheConfiguredDarknessPlusTheJobsInEightLevels) {
  struct Case {
    int configured, job, level;
  };
  // The sum is held to 0..100 before it is scaled, and the wanted levels fit 1 + round(sum * 7 /
  // 100). 7 gives 0.49 and level 1, 8 gives 0.56 and level 2; 92 gives 6.44 and level 7, 93 gives
  // 6.51 and level 8. The pairs on either side of a step catch a change in rounding.
  const Case cases[] =
      {
          {0, 0, 1},     {100, 0, 8}, {50, 0, 5},   {7, 0, 1},   {8, 0, 2},
          {92, 0, 7},    {93, 0, 8},  {50, -50, 1}, {50, 50, 8}, {0, -100, 1},
          {100, 100, 8}, {20, 30, 5}, {-100, 0, 1},  // clamped below
      };
  for (const Case& c : cases) {
    IppJobSettings s;
    s.darkness_configured = c.configured;
    s.print_darkness = c.job;
    EXPECT_TRUE(AsOptions(s, "Darkness=" + std::to_string(c.level)))
        << c.configured << " + " << c.job;
  }
}

TEST(JobDocSettings, MediaTypeIsTheTrackingWithItsAlignment) {
  struct Case {
    Tracking tracking;
    std::optional<int> alignment;  // per-job, per-label, none
    int media_type;
  };
  // Continuous paper ignores the alignment. For gap and mark the alignment picks the code, but
  // alignment 2 gives 3 for both, so code 3 no longer tells which tracking it came from. No
  // alignment counts as per-job.
  const Case cases[] = {
      {Tracking::Continuous, 0, 0}, {Tracking::Continuous, 1, 0}, {Tracking::Continuous, 2, 0},
      {Tracking::Gap, 0, 1},        {Tracking::Gap, 1, 2},        {Tracking::Gap, 2, 3},
      {Tracking::Mark, 0, 4},       {Tracking::Mark, 1, 5},       {Tracking::Mark, 2, 3},
      {Tracking::Gap, {}, 1},       {Tracking::Mark, {}, 4},
  };
  for (const Case& c : cases) {
    IppJobSettings s;
    s.tracking = c.tracking;
    s.vendor[kAlignment] = c.alignment;
    EXPECT_TRUE(AsOptions(s, "MediaType=" + std::to_string(c.media_type)))
        << static_cast<int>(c.tracking) << " " << c.alignment.value_or(-1);
  }
}

TEST(JobDocSettings, OffsetsRoundToWholeMillimetresHalvesAwayFromZero) {
  struct Case {
    int hundredths, mm;
  };
  // Rounding has to be symmetric about zero: 50 gives 1 and -50 gives -1, where rounding halves
  // upwards would give 0 for -50.
  const Case cases[] = {{0, 0},    {49, 0},    {50, 1},    {149, 1},     {150, 2},  {-49, 0},
                        {-50, -1}, {-150, -2}, {1000, 10}, {-1000, -10}, {-251, -3}};
  for (const Case& c : cases) {
    IppJobSettings s;
    s.left_offset = c.hundredths;
    // The top offset gets the opposite sign, so each row checks both signs in one job: 150 wants
    // Horizontal=2 and Vertical=-2.
    s.top_offset = -c.hundredths;
    EXPECT_TRUE(AsOptions(s, "Horizontal=" + std::to_string(c.mm) +
                                 " Vertical=" + std::to_string(c.hundredths == 0 ? 0 : -c.mm)))
        << c.hundredths;
  }
}

TEST(JobDocSettings, KestrelAttributesStoreTheirOptionNumbers) {
  IppJobSettings s;
  // The expected options have no MediaType: an alignment given without a tracking must leave the
  // PPD's media type alone.
  s.vendor[kAlignment] = 1;  // qualifies the tracking only
  s.vendor[kPrintMode] = 4;
  s.vendor[kRotate] = 3;
  s.vendor[kMirror] = 1;
  s.vendor[kNegative] = 0;
  s.vendor[kLabelLocate] = 1;
  s.vendor[kFeedBeforeDocument] = 3;
  s.vendor[kFeedAfterDocument] = 50;
  s.vendor[kFeedBeforePage] = 0;
  s.vendor[kFeedAfterPage] = 10;
  // The four sides are bits of the one SavePaper field, so storing the 0 for the bottom must not
  // disturb the 1s of the others.
  s.vendor[kTrimTop] = 1;
  s.vendor[kTrimBottom] = 0;
  s.vendor[kTrimLeft] = 1;
  s.vendor[kTrimRight] = 1;
  EXPECT_TRUE(AsOptions(s,
                        "PrintMode=4 Rotate=3 ImgMirror=1 ImgNegative=0 LabelLocate=1 FeedBefDoc=3 "
                        "FeedAftDoc=50 FeedBefPage=0 FeedAftPage=10 SavePaperUp=1 SavePaperDown=0 "
                        "SavePaperLeft=1 SavePaperRight=1"));
}

// Attribute builders for the resolution tests.
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// The caller owns the returned message. Printer defaults are built the same way as job attributes,
// told apart by the "-default" at the end of their names.
Ipp Attrs(std::initializer_list<std::pair<const char*, const char*>> keywords) {
  ipp_t* ipp = ippNew();
  for (const auto& [name, value] : keywords)
    ippAddString(ipp, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
  return Ipp(ipp);
}

// Sizes and offsets are in hundredths of a millimetre. Both fixed offsets end on a half, so they
// also exercise the rounding: 250 becomes 3 mm and -350 becomes -4 mm.
pappl_media_col_t Media(int width, int length, pappl_media_tracking_t tracking) {
  pappl_media_col_t media{};
  media.size_width = width;
  media.size_length = length;
  media.tracking = tracking;
  media.left_offset = 250;
  media.top_offset = -350;
  return media;
}

// The kestrel attributes of `job` over the defaults in `printer`.
std::array<std::optional<int>, kVendorCount> Resolve(ipp_t* job, ipp_t* printer) {
  // The lookup captures nothing and gets the job through its data pointer. IPP_TAG_ZERO matches
  // any value type, so keywords, booleans and integers are all found by name, and reading the
  // value by its syntax is left to the resolver.
  return ResolveVendorNumbers(
      [](void* data, const char* name) {
        return ippFindAttribute(static_cast<ipp_t*>(data), name, IPP_TAG_ZERO);
      },
      job, VendorDefaultsOf(PrinterAttributes(printer)));
}

TEST(ResolveJobSettings, TakesMediaAndDarknessAsPapplResolvedThem) {
  // 43 - 20 = 23, and 23 * 7 / 100 = 1.61 rounds to 2, which makes level 3. The empty vendor
  // values give no alignment, so gap tracking becomes media type 1.
  const IppJobSettings s =
      ResolveJobSettings(Media(5800, 4000, PAPPL_MEDIA_TRACKING_GAP), 43, -20, {});
  EXPECT_TRUE(AsOptions(
      s, "PageSize=Custom.58.00x40.00mm Darkness=3 MediaType=1 Horizontal=3 Vertical=-4"));
}

TEST(ResolveJobSettings, TheJobsValueBeatsThePrintersDefault) {
  // A keyword stands for its position in the attribute's keyword list. The rotation is given by
  // both sides with different values, while the other two come from the printer alone.
  const Ipp printer = Attrs({{"kestrel-rotate-default", "half-turn"},
                             {"kestrel-label-locate-default", "every-page"},
                             {"kestrel-alignment-default", "per-label"}});
  const Ipp job = Attrs({{"kestrel-rotate", "quarter-turn-clockwise"}});
  const auto v = Resolve(job.get(), printer.get());
  EXPECT_EQ(v[kRotate], 2);
  EXPECT_EQ(v[kLabelLocate], 1);
  EXPECT_EQ(v[kAlignment], 1);
  // Neither gives a value: nothing is stored and the PPD's default holds.
  EXPECT_FALSE(v[kPrintMode]);
  EXPECT_FALSE(v[kMirror]);
}

TEST(ResolveJobSettings, PrintModeFollowsPrintContentOptimizeWhenTheJobGivesNone) {
  struct Case {
    const char* job_mode;  // kestrel-print-mode, or null
    const char* content;   // print-content-optimize, or null
    std::optional<int> want;
  };
  // The job's own print mode wins over the content hint, so bold-text with photo gives 1, not 4.
  // Without a mode, text gives 0 and photo 4 in place of the printer's default; auto, or no hint
  // at all, leaves that default, graphics-clustered, which is 3.
  const Case cases[] = {
      {nullptr, "text", 0},          {nullptr, "photo", 4}, {nullptr, "graphic", 3},  // printer's
      {nullptr, "auto", 3},          {nullptr, nullptr, 3}, {"bold-text", "photo", 1},
      {"graphics-fine", nullptr, 2},
  };
  const Ipp printer = Attrs({{"kestrel-print-mode-default", "graphics-clustered"}});
  for (const Case& c : cases) {
    // Each case gets a fresh message, and a null adds no attribute at all, since an absent
    // attribute is what lets the next source decide.
    Ipp job(ippNew());
    if (c.job_mode != nullptr)
      ippAddString(job.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "kestrel-print-mode", nullptr,
                   c.job_mode);
    if (c.content != nullptr)
      ippAddString(job.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-content-optimize", nullptr,
                   c.content);
    EXPECT_EQ(Resolve(job.get(), printer.get())[kPrintMode], c.want)
        << (c.job_mode ? c.job_mode : "-") << " " << (c.content ? c.content : "-");
  }
}

TEST(ResolveJobSettings, BooleansAndIntegersAreReadByTheirSyntax) {
  Ipp job(ippNew());
  ippAddBoolean(job.get(), IPP_TAG_JOB, "kestrel-mirror", 1);
  ippAddBoolean(job.get(), IPP_TAG_JOB, "kestrel-trim-left", 0);
  ippAddInteger(job.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-feed-after-page", 15);
  // A number outside the attribute's list is dropped, not moved to the nearest choice, so the
  // result is empty and the PPD's default would hold.
  ippAddInteger(job.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-feed-before-page", 7);
  // With no printer attributes, nothing can come from a default, so each value seen here was read
  // from the job.
  const auto v = Resolve(job.get(), nullptr);
  EXPECT_EQ(v[kMirror], 1);
  EXPECT_EQ(v[kTrimLeft], 0);
  EXPECT_EQ(v[kFeedAfterPage], 15);
  EXPECT_FALSE(v[kFeedBeforePage]) << "7 mm is none of the PPD's feeds";
}

// The printer's defaults, stored over the PPD's defaults as a job's IPP
// settings are, give that PPD's settings again: a job that gives nothing
// prints as the filter's queue does with no option.
DocSettings ReadBack(const PrinterDefaults& d, const std::string& ppd) {
  // print_darkness is left as it is constructed: the configured darkness alone has to give back
  // the PPD's level.
  IppJobSettings s;
  s.media_width = d.width;
  s.media_length = d.length;
  // The defaults hold PAPPL's tracking value, so it is mapped back to the application's own type
  // before a job can carry it.
  s.tracking = TrackingOf(d.tracking);
  s.darkness_configured = d.darkness_configured;
  s.left_offset = d.left_offset;
  s.top_offset = d.top_offset;
  for (size_t i = 0; i < kVendorCount; ++i) s.vendor[i] = d.vendor[i];
  return App(s, ppd);
}

TEST(PrinterDefaults, StoredAsAJobsSettingsGiveThePpdsSettings) {
  const std::string shipped = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";
  // These defaults are mostly non-zero, so a value lost on the way shows. Media type 5 is mark
  // tracking aligned per label, which comes back only if both tracking and alignment do. The 164
  // by 113 point page lies within the custom size limits, as it has to when it returns as a width
  // and length.
  const std::string other = test::WritePpd(
      "*DefaultPageSize: w164h113\n*DefaultDarkness: 6\n*DefaultMediaType: 5\n"
      "*DefaultPrintMode: 3\n*DefaultRotate: 2\n*DefaultImgMirror: 1\n*DefaultImgNegative: 1\n"
      "*DefaultHorizontal: -3\n*DefaultVertical: 5\n*DefaultLabelLocate: 1\n"
      "*DefaultFeedBefDoc: 10\n*DefaultFeedAftDoc: 30\n*DefaultFeedBefPage: 3\n"
      "*DefaultFeedAftPage: 50\n*DefaultSavePaperUp: 1\n*DefaultSavePaperLeft: 1\n"
      "*MaxMediaWidth: \"226.77\"\n*ParamCustomPageSize Width: 1 points 72 226.77\n"
      "*ParamCustomPageSize Height: 2 points 36 5669.29\n*CustomPageSize True: \"\"\n");
  for (const std::string& ppd : {shipped, other}) {
    const DocSettings want = PpdDefaults(ppd);
    EXPECT_TRUE(test::SettingsEqual(ReadBack(PrinterDefaultsFrom(want), ppd), want)) << ppd;
  }
}

// Each map from IPP to a setting and its inverse, over every value.
TEST(InverseMaps, EverySupportedKestrelValueRoundTripsThroughIppAndItsSetting) {
  // The values to try come from the table itself: 0 and 1 for a boolean, the index of each
  // keyword, and the listed integers. A new attribute or choice is covered without a change here.
  for (const VendorAttribute& attr : kVendorAttributes) {
    std::vector<int> numbers;
    if (attr.syntax == VendorSyntax::Boolean) numbers = {0, 1};
    for (size_t i = 0; i < attr.keywords.size(); ++i) numbers.push_back(static_cast<int>(i));
    numbers.insert(numbers.end(), attr.integers.begin(), attr.integers.end());
    for (const int number : numbers) {
      SCOPED_TRACE(std::string(attr.name) + " " + std::to_string(number));
      ipp_t* ipp = ippNew();
      AddVendorValue(ipp, attr, attr.name, number);
      EXPECT_EQ(VendorNumber(attr, ippFindAttribute(ipp, attr.name, IPP_TAG_ZERO)), number);
      ippDelete(ipp);
      // An attribute without a setting has no field to store into, so only its trip through IPP
      // can be checked.
      if (attr.setting == nullptr) continue;
      DocSettings doc = PpdDefaults(kShippedPpd);
      // The mask starts as the opposite of what is stored: all four bits set before storing 0,
      // none before storing another number. Otherwise a store that did nothing could pass.
      doc.SavePaper = number != 0 ? 0 : 15;  // the other sides' bits stay as they were
      const DocSettings before = doc;
      StoreVendorNumber(doc, attr, number);
      EXPECT_EQ(VendorNumberOf(attr, doc), number);
      // Only the bit of the attribute's own side may differ. It is masked out of both values
      // before they are compared.
      if (attr.setting->store == Store::SideBit) {
        EXPECT_EQ(doc.SavePaper & ~MaskBit(attr.setting->side),
                  before.SavePaper & ~MaskBit(attr.setting->side));
      }
    }
  }
}

TEST(InverseMaps, EveryMediaTypeRoundTripsThroughTrackingAndAlignment) {
  // Code 3 is the delicate one: it has no tracking of its own, so it comes back only because its
  // alignment of 2 leads to 3 again. The second check takes the tracking through PAPPL's type and
  // back.
  for (int code = 0; code <= 5; ++code) {
    const MediaType media = MediaTypeOf(code);
    EXPECT_EQ(MediaTypeFor(TrackingOf(media), AlignmentOf(media)), media) << code;
    EXPECT_EQ(TrackingOf(PapplTracking(TrackingOf(media))), TrackingOf(media)) << code;
  }
  // Paper the printer does not align is announced as gap labels.
  EXPECT_EQ(MediaTypeFor(Tracking::Mark, 2), MediaType::Unaligned);
  // A media type outside the known codes has no inverse and falls back to continuous paper.
  EXPECT_EQ(TrackingOf(MediaType::Other), Tracking::Continuous);
}

TEST(InverseMaps, DarknessLevelsAndOffsetsRoundTrip) {
  // Several percentages share a level, so the round trip runs from level to percentage and back;
  // the percentage chosen for a level must fall within that level's range.
  for (int level = 1; level <= kDarknessLevels; ++level)
    EXPECT_EQ(DarknessLevel(DarknessConfiguredFor(level), 0), level) << level;
  for (int mm = -10; mm <= 10; ++mm) EXPECT_EQ(OffsetMillimetres(OffsetHundredths(mm)), mm) << mm;
  // Offsets beyond the limit are clamped, so the round trip holds only for the range tested above.
  EXPECT_EQ(OffsetHundredths(11), kMaxOffset);
  EXPECT_EQ(OffsetHundredths(-40000), -kMaxOffset);
}

// The millimetres of a size are the float the filter reads from the same
// size written with two decimals, for every size up to 10 m.
TEST(SizeMillimetres, IsTheFloatOfTheSizeWrittenWithTwoDecimals) {
  int differ = 0;
  for (int h = 1; h <= 1000000; ++h) {
    char text[32];
    // The padding to two digits matters: 8005 must be written 80.05, not 80.5.
    std::snprintf(text, sizeof text, "%d.%02d", h / 100, h % 100);
    // The comparison is exact, since even a neighbouring float would be a different setting from
    // the filter's. The count goes up only on a mismatch, and just the first four are reported, so
    // a broken formula does not flood the log with up to a million lines.
    if (SizeMillimetres(h) != std::strtof(text, nullptr) && ++differ < 5)
      ADD_FAILURE() << h << " hundredths: " << SizeMillimetres(h) << " against " << text;
  }
  EXPECT_EQ(differ, 0);
}

TEST(JobDocSettings, RandomJobsAreTheFiltersForTheirOptions) {
  const std::string other = test::WritePpd(
      "*DefaultPageSize: w164h113\n*DefaultDarkness: 6\n*DefaultMediaType: 5\n"
      "*DefaultSavePaper: 9\n*DefaultPrintSpeed: 45\n"
      "*ParamCustomPageSize Width: 1 points 72 164.41\n*CustomPageSize True: \"\"\n");
  // The fixed seed makes a failure repeatable. The generator is not reset between the PPDs, so the
  // second one gets further jobs from the sequence, not the same ones again.
  std::mt19937 random(20240521);
  for (const std::string& ppd : {kShippedPpd, other}) {
    const DocSettings defaults = PpdDefaults(ppd);
    for (int i = 0; i < 5000; ++i) {
      const IppJobSettings s = RandomSettings(random);
      const std::string options = OptionsFor(s);
      // The same job goes both ways: straight into the settings, and written as options that the
      // filter parses. The first mismatch ends the test and prints its options, which are enough
      // to reproduce it.
      ASSERT_TRUE(test::SettingsEqual(JobDocSettings(defaults, s), Filter(options, ppd)))
          << options << " with " << ppd;
    }
  }
}

// The web pages label every kestrel setting and choice, with a line of help
// under each setting.
TEST(WebLabels, EveryKestrelSettingAndChoiceHasItsLabels) {
  // If the file cannot be opened the text stays empty, so every lookup below fails and the test
  // cannot pass by accident.
  std::ifstream file(std::string(KESTREL_SOURCE_DIR) + "/src/printer_app/en.strings");
  std::stringstream text;
  text << file.rdbuf();
  const std::string strings = text.str();
  auto has = [&](const std::string& key) {
    // The opening quote is part of the search, so help.kestrel-rotate does not count as a label
    // for kestrel-rotate. The spacing around the equals sign must match exactly.
    return strings.find("\"" + key + "\" = \"") != std::string::npos;
  };
  for (const VendorAttribute& attr : kVendorAttributes) {
    EXPECT_TRUE(has(attr.name)) << attr.name;
    EXPECT_TRUE(has(std::string("help.") + attr.name)) << attr.name;
    // A choice's key is the attribute's name, a dot and the keyword, as in
    // kestrel-rotate.half-turn. An attribute with no keywords needs only its name and help text.
    for (const char* keyword : attr.keywords)
      EXPECT_TRUE(has(std::string(attr.name) + "." + keyword)) << attr.name << " " << keyword;
  }
}

}  // namespace
}  // namespace kestrel::app
