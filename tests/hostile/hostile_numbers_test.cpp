// Numbers no setting was made for, in every job option and every PPD
// keyword: beyond 16 and 32 bits, negative, floating-point forms, not numbers
// at all, empty, and a megabyte of digits. Every one must give a clean job
// (the sanitizer build sees any undefined behaviour on the way), and a number
// beyond 32 bits, however long, acts as any other.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/doc_settings.h"
#include "hostile/hostile_util.h"
#include "preview/stream_decoder.h"
#include "settings/settings.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using test::Bytes;

const char* const kOptionKeywords[] = {
    "Darkness",      "PrintSpeed",   "Horizontal",  "Vertical",      "MediaType",
    "PrintMode",     "Rotate",       "ImgMirror",   "ImgNegative",   "Feed",
    "GapHeight",     "GapOffset",    "LabelLocate", "FeedBefDoc",    "FeedAftDoc",
    "FeedBefPage",   "FeedAftPage",  "Cutter",      "CashDrawer",    "Buzzer",
    "PageFrontLogo", "PageTailLogo", "SavePaper",   "SavePaperLeft", "SavePaperRight",
    "SavePaperUp",   "SavePaperDown"};

const char* const kNumbers[] = {"99999999999", "-1",  "32768", "65536", "1e30",
                                "nan",         "inf", "-0",    ""};

// The page size value forms a number can stand in.
std::vector<std::string> PageSizes(const std::string& n) {
  return {"Custom." + n + "x" + n + "mm",
          "Custom." + n + "x" + n,
          "Custom." + n + "x100in",
          "w" + n + "h" + n,
          "w100h" + n,
          n};
}

const std::string kMegabyteOfDigits(1 << 20, '9');

// A sound job: exit 0, the page reported, a printer stream of whole commands
// between prologue and trailer.
void ExpectCleanJob(const test::FilterRun& run) {
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "PAGE: 1 1\n");
  const preview::DecodedStream decoded = preview::DecodeStream(run.out);
  EXPECT_FALSE(decoded.error) << decoded.error->message;
  EXPECT_FALSE(preview::CheckDocument(decoded.commands, run.out.size()));
}

const Bytes& SmallJob() {
  static const Bytes raster = [] {
    test::RasterPage page = test::RasterPage::Filled(40, 30, 255);
    for (uint32_t r = 5; r < 25; ++r)
      for (uint32_t c = 10; c < 30; ++c) page.at(r, c) = uint8_t(r * 9);
    return test::RasterBytes({page});
  }();
  return raster;
}

TEST(HostileNumbers, EveryJobOptionTakesEveryNumber) {
  for (const char* keyword : kOptionKeywords) {
    for (const char* number : kNumbers) {
      const std::string option = std::string(keyword) + "=" + number;
      SCOPED_TRACE(option);
      ExpectCleanJob(test::RunFilterOnRaster(SmallJob(), option));
    }
  }
}

TEST(HostileNumbers, PageSizeOptionTakesEveryNumber) {
  for (const char* number : kNumbers) {
    for (const std::string& size : PageSizes(number)) {
      SCOPED_TRACE(size);
      ExpectCleanJob(test::RunFilterOnRaster(SmallJob(), "PageSize=" + size));
    }
  }
}

// A PPD whose every Default keyword, page size and custom width limit holds
// `number`.
std::string PpdWithEveryNumber(const std::string& number, const std::string& page_size) {
  std::string ppd = "*PPD-Adobe: \"4.3\"\n*DefaultPageSize: " + page_size + "\n";
  for (const char* keyword : kOptionKeywords)
    ppd += "*Default" + std::string(keyword) + ": " + number + "\n";
  ppd += "*MaxMediaWidth: \"" + number + "\"\n";
  ppd += "*ParamCustomPageSize Width: 1 points 1 " + number + "\n";
  return ppd;
}

TEST(HostileNumbers, EveryPpdKeywordTakesEveryNumber) {
  for (const char* number : kNumbers) {
    for (const std::string& size : PageSizes(number)) {
      SCOPED_TRACE(std::string(number) + ", page size " + size);
      const std::string ppd = test::WriteFile("numbers.ppd", PpdWithEveryNumber(number, size));
      // The job's own custom size meets the PPD's width limit.
      ExpectCleanJob(test::RunFilterOnRaster(SmallJob(), "PageSize=Custom.100x100mm", ppd));
    }
  }
}

// libcups's PPD reader refuses a PPD with a line beyond 255 bytes, so a
// megabyte of digits (which no command-line argument can hold) makes no PPD
// at all and the job prints with the built-in settings; the longest numbers
// a PPD line takes, 200 digits, print as eleven nines do.
TEST(HostileNumbers, LongNumbersInPpd) {
  const auto run_with = [](const std::string& number) {
    const std::string ppd =
        test::WriteFile("numbers.ppd", PpdWithEveryNumber(number, "Custom." + number + "x10mm"));
    return test::RunFilterOnRaster(SmallJob(), "PageSize=Custom.100x100mm", ppd);
  };
  const test::FilterRun megabyte = run_with(kMegabyteOfDigits);
  ExpectCleanJob(megabyte);
  EXPECT_TRUE(test::HasLine(megabyte.log, "can't param ppdfile"));
  EXPECT_TRUE(test::BytesEqual(
      megabyte.out, test::RunFilterOnRaster(SmallJob(), "PageSize=Custom.100x100mm").out));

  const test::FilterRun longest = run_with(std::string(200, '9'));
  ExpectCleanJob(longest);
  EXPECT_FALSE(test::HasLine(longest.log, "can't param ppdfile"));
  EXPECT_TRUE(test::BytesEqual(longest.out, run_with("99999999999").out));
}

// The settings a job gets from `option_text` without a PPD, in process.
DocSettings SettingsFor(const std::string& option_text) {
  cups_option_t* options = nullptr;
  const int count = cupsParseOptions(option_text.c_str(), 0, &options);
  DocSettings doc{};
  set_pstops_options(doc, count, options, nullptr, JobContext{});
  cupsFreeOptions(count, options);
  return doc;
}

bool SameSettings(const DocSettings& a, const DocSettings& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(HostileNumbers, MegabyteNumbersInOptionsActAsAnyLargeNumber) {
  for (const char* keyword : kOptionKeywords) {
    SCOPED_TRACE(keyword);
    const std::string name = std::string(keyword) + "=";
    EXPECT_TRUE(
        SameSettings(SettingsFor(name + kMegabyteOfDigits), SettingsFor(name + "99999999999")));
    EXPECT_TRUE(SameSettings(SettingsFor(name + "-" + kMegabyteOfDigits),
                             SettingsFor(name + "-99999999999")));
  }
  const std::vector<std::string> megabyte = PageSizes(kMegabyteOfDigits);
  const std::vector<std::string> eleven = PageSizes("99999999999");
  for (size_t i = 0; i < megabyte.size(); ++i) {
    SCOPED_TRACE(eleven[i]);
    EXPECT_TRUE(
        SameSettings(SettingsFor("PageSize=" + megabyte[i]), SettingsFor("PageSize=" + eleven[i])));
  }
}

}  // namespace
}  // namespace kestrel
