// The PPD shipped for the printer: cupstestppd accepts it, libcups lists
// every option a user can set, and the filter reads it as intended.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

// The test reads the PPD as CUPS itself does, through libcups's deprecated PPD API.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#include <cups/raster.h>

#include "settings/settings.h"
#include "settings_fixture.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

const std::string kPpdPath = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";

// The options that change what prints, with the default each ships with.
const std::map<std::string, std::string> kSettingOptions = {
    {"Darkness", "1"},       {"MediaType", "0"},   {"LabelLocate", "0"},   {"PrintMode", "0"},
    {"Rotate", "0"},         {"ImgMirror", "0"},   {"ImgNegative", "0"},   {"Horizontal", "0"},
    {"Vertical", "0"},       {"FeedBefDoc", "0"},  {"FeedAftDoc", "0"},    {"FeedBefPage", "0"},
    {"FeedAftPage", "0"},    {"SavePaperUp", "1"}, {"SavePaperDown", "1"}, {"SavePaperLeft", "0"},
    {"SavePaperRight", "0"},
};
// Together with the keys of kSettingOptions these form the exact set of options the PPD may offer,
// so a new option in the PPD needs an entry in one of the two.
const std::set<std::string> kCupsOptions = {"PageSize", "PageRegion", "Resolution", "ColorModel"};

// Settings the filter only records: offering them would change nothing on paper.
const char* const kRecordedOnly[] = {"PrintSpeed",   "Feed",       "GapHeight", "GapOffset",
                                     "Cutter",       "CashDrawer", "Buzzer",    "PageFrontLogo",
                                     "PageTailLogo", "SavePaper"};

// Lets PpdHandle close the PPD on every way out of a test, including the early return of a failed
// ASSERT.
struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdHandle = std::unique_ptr<ppd_file_t, PpdCloser>;

// On failure this records the libcups error and returns a null handle. It cannot stop the calling
// test, so callers assert the handle before using it.
PpdHandle OpenShippedPpd() {
  PpdHandle ppd(ppdOpenFile(kPpdPath.c_str()));
  if (!ppd) {
    int line = 0;
    ADD_FAILURE() << kPpdPath << ": " << ppdErrorString(ppdLastError(&line)) << " at line " << line;
  }
  return ppd;
}

TEST(ShippedPpd, PassesCupstestppd) {
  // Filter problems are ignored because the filter need not be installed where the test runs.
  // Error output joins standard output so that a failure message shows both, and the quotes keep a
  // path with spaces whole.
  const std::string command = "cupstestppd -I filters '" + kPpdPath + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  // The shell exits with 127 when it cannot find a command. This has to be tested before the
  // comparison with 0, or a machine without the tool would fail instead of skipping.
  if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "cupstestppd is not installed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
}

TEST(ShippedPpd, OffersEverySettingThatChangesThePrint) {
  const PpdHandle ppd = OpenShippedPpd();
  ASSERT_TRUE(ppd);
  std::set<std::string> offered;
  for (ppd_option_t* option = ppdFirstOption(ppd.get()); option != nullptr;
       option = ppdNextOption(ppd.get())) {
    // The keyword is recorded before the lookup that may skip the rest, so an option unknown to
    // both tables still reaches the set comparison below and fails there.
    offered.insert(option->keyword);
    const auto setting = kSettingOptions.find(option->keyword);
    if (setting == kSettingOptions.end()) continue;
    EXPECT_EQ(option->ui, PPD_UI_PICKONE) << option->keyword;
    EXPECT_STREQ(option->defchoice, setting->second.c_str()) << option->keyword;
    EXPECT_GE(option->num_choices, 2) << option->keyword;
    for (int i = 0; i < option->num_choices; ++i) {
      const ppd_choice_t& choice = option->choices[i];
      // The filter reads the choice as a number: it must be one, whole.
      EXPECT_EQ(std::to_string(read_int(choice.choice)), choice.choice)
          << option->keyword << " choice " << choice.choice;
      EXPECT_STRNE(choice.text, choice.choice) << option->keyword << ": a plain name is given";
    }
  }
  std::set<std::string> wanted = kCupsOptions;
  for (const auto& [keyword, fallback] : kSettingOptions) wanted.insert(keyword);
  // Equality works in both directions: a setting missing from the PPD fails, and so does an extra
  // option that neither table lists.
  EXPECT_EQ(offered, wanted);
  // The set comparison already rules these out; looking each one up again gives a message that
  // names the offending keyword.
  for (const char* keyword : kRecordedOnly) {
    EXPECT_EQ(ppdFindOption(ppd.get(), keyword), nullptr) << keyword << " is offered";
  }
}

TEST(ShippedPpd, PageSizeNamesCarryTheirDimensions) {
  const PpdHandle ppd = OpenShippedPpd();
  ASSERT_TRUE(ppd);
  ASSERT_GT(ppd->num_sizes, 0);
  for (int i = 0; i < ppd->num_sizes; ++i) {
    const ppd_size_t& size = ppd->sizes[i];
    if (std::string(size.name) == "Custom") continue;  // libcups's entry for custom sizes
    int width = 0;
    int height = 0;
    // Names carry whole points: "w226h842" yields 226 and 842, which must equal the size's own
    // width and length. A name that does not match ends the test, since the numbers would be
    // meaningless below.
    ASSERT_EQ(std::sscanf(size.name, "w%dh%d", &width, &height), 2) << size.name;
    EXPECT_EQ(size.width, static_cast<float>(width)) << size.name;
    EXPECT_EQ(size.length, static_cast<float>(height)) << size.name;
    // A margin, that CUPS's filters scale a larger page to fit rather than
    // fill the paper and crop it, and less than a dot on every side.
    EXPECT_FLOAT_EQ(size.left, 0.1f) << size.name;
    EXPECT_FLOAT_EQ(size.bottom, 0.1f) << size.name;
    // Right and top are measured from the left and bottom edges, so a width of 226 gives a right
    // edge of 225.9. The margin of 0.1 point is about 0.28 dot at 203 dpi.
    EXPECT_FLOAT_EQ(size.right, size.width - 0.1f) << size.name;
    EXPECT_FLOAT_EQ(size.top, size.length - 0.1f) << size.name;

    // parse_page_size updates the record in place, so it starts from the built-in settings; the
    // log is captured but not examined here.
    DocSettings doc = test::ExpectedBuiltinSettings();
    test::CaptureLog(
        [&](const JobContext& job) { parse_page_size(doc, size.name, PageSizeSource::Ppd, job); });
    // The limits are in millimetres while the name is in points: 226 points are 226 x 25.4 / 72,
    // about 79.7 mm, which the filter holds as 80 and which therefore just fits.
    EXPECT_LE(doc.width_mm, 80) << size.name << " is wider than the paper";
    EXPECT_GE(doc.height_mm, 11) << size.name;
  }
  ASSERT_NE(ppdPageSize(ppd.get(), "w164h566"), nullptr) << "58 mm roll";
  ASSERT_NE(ppdPageSize(ppd.get(), "w226h842"), nullptr) << "80 mm roll";
}

TEST(ShippedPpd, AllowsCustomSizesUpTo80mm) {
  const PpdHandle ppd = OpenShippedPpd();
  ASSERT_TRUE(ppd);
  EXPECT_TRUE(ppd->variable_sizes);
  // In points: 226.77 x 25.4 / 72 is 80.0 mm, slightly more than the widest listed roll's 226
  // points.
  EXPECT_FLOAT_EQ(ppd->custom_max[0], 226.77f);
  EXPECT_NE(ppdPageSize(ppd.get(), "Custom.60x120mm"), nullptr);
  // The same margin for custom sizes as for the listed ones.
  for (float margin : ppd->custom_margins) EXPECT_FLOAT_EQ(margin, 0.1f);
}

TEST(ShippedPpd, DefaultsGiveEightBitGreyRasterAt203Dpi) {
  const PpdHandle ppd = OpenShippedPpd();
  ASSERT_TRUE(ppd);
  // The raster header is built from the marked choices, so the defaults must be marked before the
  // PPD is interpreted.
  ppdMarkDefaults(ppd.get());
  cups_page_header2_t header{};
  ASSERT_EQ(cupsRasterInterpretPPD(&header, ppd.get(), 0, nullptr, nullptr), 0)
      << cupsRasterErrorString();
  EXPECT_EQ(header.HWResolution[0], 203u);
  EXPECT_EQ(header.HWResolution[1], 203u);
  EXPECT_EQ(header.cupsBitsPerColor, 8u);
  EXPECT_EQ(header.cupsBitsPerPixel, 8u);
  EXPECT_EQ(header.cupsColorSpace, CUPS_CSPACE_W);
  EXPECT_EQ(header.cupsColorOrder, CUPS_ORDER_CHUNKED);
  // With one 8-bit grey value per pixel, a row takes as many bytes as it has pixels, which
  // excludes both padding and extra colour planes.
  EXPECT_EQ(header.cupsBytesPerLine, header.cupsWidth) << "one byte per pixel";
  EXPECT_EQ(header.PageSize[0], 226u);
  EXPECT_EQ(header.PageSize[1], 842u);
}

TEST(ShippedPpd, NamesTheFilterForCupsRaster) {
  const PpdHandle ppd = OpenShippedPpd();
  ASSERT_TRUE(ppd);
  const ppd_attr_t* filter = ppdFindAttr(ppd.get(), "cupsFilter2", nullptr);
  ASSERT_NE(filter, nullptr);
  const std::string value = filter->value;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test on
  // the source type.
  EXPECT_EQ(value.rfind("application/vnd.cups-raster ", 0), 0u) << value;
  // The filter name with its leading space is 14 characters long; including the space makes sure
  // the whole program name matches, not just the end of a longer one.
  EXPECT_EQ(value.substr(value.size() - 14), " kestrelfilter") << value;
  EXPECT_STREQ(ppd->modelname, "QRVN TK51");
}

// What the filter takes from the shipped PPD when the job sets nothing.
TEST(ShippedPpd, FilterReadsItsDefaults) {
  DocSettings doc{};
  const auto log = test::CaptureLog(
      [&](const JobContext& job) { set_pstops_options(doc, 0, nullptr, kPpdPath.c_str(), job); });
  DocSettings want = test::ExpectedBuiltinSettings();
  want.max_width = 80;
  want.width_mm = 80;
  want.height_mm = 297;
  // On continuous paper a receipt starts at its content and ends after it: the
  // blank top (CUPS centres a short page on the long default one) and the
  // blank bottom are trimmed.
  want.SavePaper = 1 | 2;
  EXPECT_TRUE(test::SettingsEqual(doc, want));
  const std::vector<std::string> head(log.begin(), log.begin() + 10);
  EXPECT_EQ(head, (std::vector<std::string>{"PPD=" + kPpdPath, "module_number:51",
                                            "custom_min:72.000000", "custom_min:36.000000",
                                            "custom_max:226.770004", "custom_max:5669.290039",
                                            "ppdfile DefaultPageSize:w226h842", "(wxh)|80|297|",
                                            "max_width:80", "ppdfile DefaultDarkness:1"}));
}

}  // namespace
}  // namespace kestrel

#pragma GCC diagnostic pop
