// The IPP settings of a job and the filter's job options they stand for.
#include "printer_app/job_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/job_context.h"
#include "printer_app/driver.h"
#include "settings/settings.h"
#include "settings/settings_fixture.h"

namespace kestrel::app {
namespace {

// These tests follow a setting from IPP attributes to the filter's options and back.
// ResolveJobSettings merges a job's attributes with the printer's defaults into an IppJobSettings,
// and JobOptionsFor turns that into name=value options. Text joins those options into one string,
// so a comparison covers names, values, order and anything written that should not be. The last
// test closes the circle: a PPD's settings become printer defaults, then job options, and
// set_pstops_options must read the same DocSettings out of them.
std::string Text(const std::vector<JobOption>& options) {
  std::string text;
  for (const JobOption& o : options) text += (text.empty() ? "" : " ") + o.name + "=" + o.value;
  return text;
}

TEST(JobOptionsFor, NothingGivenWritesNothing) {
  // The other JobOptionsFor tests rest on this: they set a field or two and compare the whole
  // text, so each untouched field has to stay silent.
  EXPECT_EQ(Text(JobOptionsFor(IppJobSettings{})), "");
}

TEST(JobOptionsFor, PageSizeIsTheMediaSizeInMillimetresWithTwoDecimals) {
  struct Case {
    int width, length;
    const char* want;
  };
  // Sizes are in hundredths of a millimetre, so 7620 becomes 76.20. The pair 8005 and 1 checks
  // that a fraction below ten keeps its leading zero (80.05, 0.01), and a zero width drops the
  // option even though a length is given.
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
    EXPECT_EQ(Text(JobOptionsFor(s)), c.want) << c.width << "x" << c.length;
  }
}

TEST(JobOptionsFor, DarknessIsTheConfiguredDarknessPlusTheJobsInEightLevels) {
  struct Case {
    int configured, job, level;
  };
  // The sum is held within 0 to 100 and spread over levels 1 to 8, in line with 1 + sum * 7 / 100
  // rounded. The cases sit on the edges: 7 gives 1.49 and so level 1, 8 gives 1.56 and so 2, 92
  // gives 7.44 and so 7, 93 gives 7.51 and so 8. The half at 50 (4.5) goes up to 5.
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
    EXPECT_EQ(Text(JobOptionsFor(s)), "Darkness=" + std::to_string(c.level))
        << c.configured << " + " << c.job;
  }
}

TEST(JobOptionsFor, MediaTypeIsTheTrackingWithItsAlignment) {
  struct Case {
    Tracking tracking;
    std::optional<int> alignment;  // per-job, per-label, none
    int media_type;
  };
  // Continuous media is type 0 whatever the alignment. Gap counts from 1 and mark from 4, with
  // per-label adding one, while alignment 2 leads both to the same type 3. A missing alignment
  // counts as per-job.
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
    EXPECT_EQ(Text(JobOptionsFor(s)), "MediaType=" + std::to_string(c.media_type))
        << static_cast<int>(c.tracking) << " " << c.alignment.value_or(-1);
  }
}

TEST(JobOptionsFor, OffsetsRoundToWholeMillimetresHalvesAwayFromZero) {
  struct Case {
    int hundredths, mm;
  };
  // Both sides of each half are covered: 149 stays at 1 and 150 becomes 2, while -50 goes to -1
  // and not to 0.
  const Case cases[] = {{0, 0},    {49, 0},    {50, 1},    {149, 1},     {150, 2},  {-49, 0},
                        {-50, -1}, {-150, -2}, {1000, 10}, {-1000, -10}, {-251, -3}};
  for (const Case& c : cases) {
    IppJobSettings s;
    s.left_offset = c.hundredths;
    // The opposite sign goes to the other axis, so every case tests both signs. Rounding is
    // symmetric, which is why the expected vertical value is simply -mm.
    s.top_offset = -c.hundredths;
    EXPECT_EQ(Text(JobOptionsFor(s)), "Horizontal=" + std::to_string(c.mm) + " Vertical=" +
                                          std::to_string(c.hundredths == 0 ? 0 : -c.mm))
        << c.hundredths;
  }
}

TEST(JobOptionsFor, KestrelAttributesWriteTheirOptionNumbers) {
  IppJobSettings s;
  // No tracking is set here, so the alignment must not bring a MediaType into the expected text.
  s.vendor[kAlignment] = 1;  // qualifies the tracking only
  s.vendor[kPrintMode] = 4;
  s.vendor[kRotate] = 3;
  s.vendor[kMirror] = 1;
  // A zero that was given is still written, as ImgNegative=0. Only an empty optional is left out,
  // so code that tests the value instead of its presence would fail here.
  s.vendor[kNegative] = 0;
  s.vendor[kLabelLocate] = 1;
  s.vendor[kFeedBeforeDocument] = 3;
  s.vendor[kFeedAfterDocument] = 50;
  s.vendor[kFeedBeforePage] = 0;
  s.vendor[kFeedAfterPage] = 10;
  s.vendor[kTrimTop] = 1;
  s.vendor[kTrimBottom] = 0;
  s.vendor[kTrimLeft] = 1;
  s.vendor[kTrimRight] = 1;
  EXPECT_EQ(Text(JobOptionsFor(s)),
            "PrintMode=4 Rotate=3 ImgMirror=1 ImgNegative=0 LabelLocate=1 FeedBefDoc=3 "
            "FeedAftDoc=50 FeedBefPage=0 FeedAftPage=10 SavePaperUp=1 SavePaperDown=0 "
            "SavePaperLeft=1 SavePaperRight=1");
}

// Attribute builders for the resolution tests.
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

Ipp Attrs(std::initializer_list<std::pair<const char*, const char*>> keywords) {
  ipp_t* ipp = ippNew();
  // The attributes go into the job group even when they stand for a printer's defaults; the tests
  // below expect them to be found all the same.
  for (const auto& [name, value] : keywords)
    ippAddString(ipp, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
  return Ipp(ipp);
}

pappl_media_col_t Media(int width, int length, pappl_media_tracking_t tracking) {
  pappl_media_col_t media{};
  media.size_width = width;
  media.size_length = length;
  media.tracking = tracking;
  // Fixed offsets that both fall on a half: 250 must come out as 3 mm and -350 as -4 mm.
  media.left_offset = 250;
  media.top_offset = -350;
  return media;
}

TEST(ResolveJobSettings, TakesMediaAndDarknessAsPapplResolvedThem) {
  const IppJobSettings s =
      ResolveJobSettings(nullptr, nullptr, Media(5800, 4000, PAPPL_MEDIA_TRACKING_GAP), 43, -20);
  // Darkness is 43 - 20 = 23, and 1 + 1.61 rounds to level 3. Null job and printer attributes are
  // accepted and leave the kestrel options unwritten.
  EXPECT_EQ(Text(JobOptionsFor(s)),
            "PageSize=Custom.58.00x40.00mm Darkness=3 MediaType=1 Horizontal=3 Vertical=-4");
}

TEST(ResolveJobSettings, TheJobsValueBeatsThePrintersDefault) {
  const Ipp printer = Attrs({{"kestrel-rotate-default", "half-turn"},
                             {"kestrel-label-locate-default", "every-page"},
                             {"kestrel-alignment-default", "per-label"}});
  const Ipp job = Attrs({{"kestrel-rotate", "quarter-turn-clockwise"}});
  // Only the rotation is in both sets, so it alone shows which side wins; the label locate and
  // alignment values show the fallback to the printer's default.
  const IppJobSettings s = ResolveJobSettings(job.get(), printer.get(), {}, 0, 0);
  EXPECT_EQ(s.vendor[kRotate], 2);
  EXPECT_EQ(s.vendor[kLabelLocate], 1);
  EXPECT_EQ(s.vendor[kAlignment], 1);
  // Neither gives a value: nothing is written and the PPD's default holds.
  EXPECT_FALSE(s.vendor[kPrintMode]);
  EXPECT_FALSE(s.vendor[kMirror]);
}

TEST(ResolveJobSettings, PrintModeFollowsPrintContentOptimizeWhenTheJobGivesNone) {
  struct Case {
    const char* job_mode;  // kestrel-print-mode, or null
    const char* content;   // print-content-optimize, or null
    std::optional<int> want;
  };
  // The order is the job's own mode, then a content hint of text (0) or photo (4), then the
  // printer's default, here 3. The hints graphic and auto decide nothing and fall through to that
  // default. In the bold-text case the photo hint loses to the job's mode.
  const Case cases[] = {
      {nullptr, "text", 0},          {nullptr, "photo", 4}, {nullptr, "graphic", 3},  // printer's
      {nullptr, "auto", 3},          {nullptr, nullptr, 3}, {"bold-text", "photo", 1},
      {"graphics-fine", nullptr, 2},
  };
  const Ipp printer = Attrs({{"kestrel-print-mode-default", "graphics-clustered"}});
  for (const Case& c : cases) {
    // A new set for each case, so that no attribute of the case before is still there.
    Ipp job(ippNew());
    if (c.job_mode != nullptr)
      ippAddString(job.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "kestrel-print-mode", nullptr,
                   c.job_mode);
    if (c.content != nullptr)
      ippAddString(job.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-content-optimize", nullptr,
                   c.content);
    EXPECT_EQ(ResolveJobSettings(job.get(), printer.get(), {}, 0, 0).vendor[kPrintMode], c.want)
        << (c.job_mode ? c.job_mode : "-") << " " << (c.content ? c.content : "-");
  }
}

TEST(ResolveJobSettings, BooleansAndIntegersAreReadByTheirSyntax) {
  Ipp job(ippNew());
  ippAddBoolean(job.get(), IPP_TAG_JOB, "kestrel-mirror", 1);
  ippAddBoolean(job.get(), IPP_TAG_JOB, "kestrel-trim-left", 0);
  ippAddInteger(job.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-feed-after-page", 15);
  // Well formed as an integer but not an offered feed, so the slot must stay empty instead of
  // taking a nearby value.
  ippAddInteger(job.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-feed-before-page", 7);
  const IppJobSettings s = ResolveJobSettings(job.get(), nullptr, {}, 0, 0);
  EXPECT_EQ(s.vendor[kMirror], 1);
  EXPECT_EQ(s.vendor[kTrimLeft], 0);
  EXPECT_EQ(s.vendor[kFeedAfterPage], 15);
  EXPECT_FALSE(s.vendor[kFeedBeforePage]) << "7 mm is none of the PPD's feeds";
}

// The printer's defaults, written as job options and read by the filter's
// settings code with the same PPD, give that PPD's settings again: a job that
// gives nothing prints as the filter's queue does with no option.
DocSettings ReadBack(const PrinterDefaults& d, const std::string& ppd) {
  IppJobSettings s;
  s.media_width = d.width;
  s.media_length = d.length;
  // PAPPL's tracking values are mapped by hand; whatever is neither gap nor mark is taken as
  // continuous.
  switch (d.tracking) {
    case PAPPL_MEDIA_TRACKING_GAP: s.tracking = Tracking::Gap; break;
    case PAPPL_MEDIA_TRACKING_MARK: s.tracking = Tracking::Mark; break;
    default: s.tracking = Tracking::Continuous; break;
  }
  // The job's own print_darkness is left alone, so the configured percentage has to lead back to
  // the PPD's level by itself.
  s.darkness_configured = d.darkness_configured;
  s.left_offset = d.left_offset;
  s.top_offset = d.top_offset;
  // Copied by index, so both vendor arrays must keep the same order and hold kVendorCount entries.
  for (size_t i = 0; i < kVendorCount; ++i) s.vendor[i] = d.vendor[i];
  const CupsOptions options(JobOptionsFor(s));
  // Unlike PpdDefaults, this does not start from BuiltinSettings. Any built-in value that the
  // comparison needs must come from set_pstops_options.
  DocSettings doc{};
  set_pstops_options(doc, options.count(), options.options(), ppd.c_str(), JobContext{});
  return doc;
}

DocSettings PpdDefaults(const std::string& ppd) {
  DocSettings doc = BuiltinSettings();
  set_pstops_with_ppd(doc, ppd.c_str(), JobContext{});
  return doc;
}

TEST(PrinterDefaults, WrittenAsJobOptionsGiveThePpdsSettings) {
  const std::string shipped = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";
  // A second PPD with defaults of its own, so that a setting lost on the way shows up. Darkness 6,
  // for instance, needs a percentage that maps back to 6, such as 71 (1 + 4.97), and media type 5
  // has to split into mark tracking with per-label alignment.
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

}  // namespace
}  // namespace kestrel::app
