// The printer application's settings through IPP: job values over the
// printer's defaults over the PPD's, defaults kept across a restart, values
// the printer does not support refused, and the driver picked by device ID.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

const std::string kPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";

// A page of a grey ramp with a black corner block and a 50 % grey bar.
std::vector<uint8_t> Document() {
  PwgPage page{576, 240, std::vector<uint8_t>(576 * 240, 255)};
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x)
      page.pixels[y * page.width + x] =
          y < 120 ? static_cast<uint8_t>(x * 255 / page.width) : (x < 96 ? 0 : 128);
  return PwgRaster({page});
}

void Keyword(ipp_t* r, ipp_tag_t group, const char* name, const char* value) {
  ippAddString(r, group, IPP_TAG_KEYWORD, name, nullptr, value);
}

class SettingsTest : public ::testing::Test {
 protected:
  // The server's directory is the test's, so that a second server can take
  // over the first one's state.
  void SetUp() override {
    dir_ = TempPath("app");
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    server_ = std::make_unique<AppServer>(dir_, false);
    ASSERT_TRUE(server_->running());
    ASSERT_TRUE(server_->AddPrinter("tk51"));
  }

  // Prints the test document; the stream, or nothing when the job did not
  // complete (`end` says how it ended).
  std::optional<Bytes> Print(const AttributeAdder& attributes = {}, JobEnd* end = nullptr) {
    const std::string name = "job-" + std::to_string(++jobs_);
    const int id = server_->PrintJob("tk51", name, Document(), "image/pwg-raster", attributes);
    EXPECT_GT(id, 0);
    const auto ended = server_->WaitForJob("tk51", id);
    EXPECT_TRUE(ended);
    if (end != nullptr && ended) *end = *ended;
    if (!ended || ended->state != IPP_JSTATE_COMPLETED) return std::nullopt;
    return server_->DeviceOutput("tk51", name);
  }

  // What the filter prints for the document with `options` and the PPD.
  static Bytes Filter(const std::string& options) {
    const FilterRun run = RunFilterOnRaster(Document(), options, kPpd);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run.out;
  }

  std::string dir_;
  std::unique_ptr<AppServer> server_;
  int jobs_ = 0;
};

// The printer defaults these tests set: photo mode, the darkest level, a gap
// label of 58 x 40 mm, 30 mm fed after the job.
void SetDefaults(const AppServer& server) {
  const auto defaults = [](ipp_t* r) {
    Keyword(r, IPP_TAG_PRINTER, "kestrel-print-mode-default", "photo");
    ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "kestrel-feed-after-document-default", 30);
    ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", 100);
    AddMediaCol(r, {.size_name = "om_label-58x40_58x40mm", .tracking = "gap"}, IPP_TAG_PRINTER,
                "media-col-default");
  };
  ASSERT_EQ(server.SetPrinterAttributes("tk51", defaults), IPP_STATUS_OK);
}

constexpr const char* kDefaultsAsOptions =
    "PrintMode=4 Darkness=8 FeedAftDoc=30 PageSize=Custom.58.00x40.00mm MediaType=1";

TEST_F(SettingsTest, PrinterDefaultsApplyWhereTheJobGivesNothingAndSurviveARestart) {
  const auto fresh = Print();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(BytesEqual(*fresh, Filter(""))) << "a new printer prints with the PPD's defaults";

  SetDefaults(*server_);
  const auto with_defaults = Print();
  ASSERT_TRUE(with_defaults);
  EXPECT_TRUE(BytesEqual(*with_defaults, Filter(kDefaultsAsOptions)));

  // The job's own values win; print-darkness adjusts the configured darkness.
  const auto job_values = Print([](ipp_t* r) {
    Keyword(r, IPP_TAG_JOB, "kestrel-print-mode", "text");
    ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", -50);
    Keyword(r, IPP_TAG_JOB, "media", "om_roll-80x200_80x200mm");
  });
  ASSERT_TRUE(job_values);
  EXPECT_TRUE(BytesEqual(*job_values, Filter("PrintMode=0 Darkness=5 FeedAftDoc=30 "
                                             "PageSize=Custom.80.00x200.00mm MediaType=1")));

  // The state file keeps the printer and its defaults: a new server on the
  // same directory prints as the old one did.
  server_.reset();
  server_ = std::make_unique<AppServer>(dir_, false);
  ASSERT_TRUE(server_->running());
  const auto after_restart = Print();
  ASSERT_TRUE(after_restart);
  EXPECT_TRUE(BytesEqual(*after_restart, Filter(kDefaultsAsOptions)));
}

// A value the printer does not support is never printed with a guess: the
// job ends aborted before a byte reaches the printer, its message naming the
// attribute.
TEST_F(SettingsTest, AJobWithAnUnsupportedValueIsAbortedUnprinted) {
  struct Case {
    const char* name;
    AttributeAdder attributes;
    const char* named;
  };
  const Case cases[] = {
      {"unknown print mode",
       [](ipp_t* r) { Keyword(r, IPP_TAG_JOB, "kestrel-print-mode", "sepia"); },
       "kestrel-print-mode"},
      {"a feed the PPD does not offer",
       [](ipp_t* r) {
         ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-feed-before-page", 7);
       },
       "kestrel-feed-before-page"},
      {"a boolean given as a keyword",
       [](ipp_t* r) { Keyword(r, IPP_TAG_JOB, "kestrel-mirror", "yes"); }, "kestrel-mirror"},
      {"web tracking", [](ipp_t* r) { AddMediaCol(r, {.tracking = "web"}); },
       "media-col/media-tracking"},
      {"an offset beyond 10 mm", [](ipp_t* r) { AddMediaCol(r, {.top = -1200}); },
       "media-col/media-top-offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobEnd end;
    EXPECT_FALSE(Print(c.attributes, &end));
    EXPECT_EQ(end.state, IPP_JSTATE_ABORTED);
    EXPECT_NE(end.message.find(c.named), std::string::npos) << end.message;
    EXPECT_TRUE(server_->DeviceOutput("tk51", "job-" + std::to_string(jobs_)).empty());
  }
  // The printer goes on printing.
  EXPECT_TRUE(Print());
}

TEST_F(SettingsTest, AnUnsupportedPrinterDefaultStopsJobsUntilItIsMended) {
  // PAPPL stores a kestrel default from Set-Printer-Attributes unchecked.
  server_->SetPrinterAttributes(
      "tk51", [](ipp_t* r) { Keyword(r, IPP_TAG_PRINTER, "kestrel-rotate-default", "sideways"); });
  JobEnd end;
  EXPECT_FALSE(Print({}, &end));
  EXPECT_EQ(end.state, IPP_JSTATE_ABORTED);
  EXPECT_NE(end.message.find("kestrel-rotate-default"), std::string::npos) << end.message;

  ASSERT_EQ(
      server_->SetPrinterAttributes(
          "tk51",
          [](ipp_t* r) { Keyword(r, IPP_TAG_PRINTER, "kestrel-rotate-default", "half-turn"); }),
      IPP_STATUS_OK);
  const auto turned = Print();
  ASSERT_TRUE(turned);
  EXPECT_TRUE(BytesEqual(*turned, Filter("Rotate=1")));
}

}  // namespace
}  // namespace kestrel::test
