// Random jobs end to end: hundreds of PWG raster jobs with random settings
// (media-col, print-darkness, the kestrel attributes, the printer's
// configured darkness), each printed by the application and by kestrelfilter
// with the job options those settings stand for and the same raster, give the
// same stream byte for byte.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <string>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/random_settings.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

using app::IppJobSettings;
using app::kVendorAttributes;
using app::kVendorCount;
using app::Tracking;
using app::VendorSyntax;

const std::string kPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";

// The printer's default media as PAPPL gives it to a job that names none:
// the PPD's 80 x 297 mm roll, tracked as continuous, no offsets.
constexpr int kDefaultWidth = 8000;
constexpr int kDefaultLength = 29700;

// The custom sizes the printer takes, in hundredths of a millimetre.
bool SizeTaken(int width, int length) {
  return width >= 2540 && width <= 8000 && length >= 1270 && length <= 200000;
}

const char* TrackingKeyword(Tracking tracking) {
  switch (tracking) {
    case Tracking::Gap: return "gap";
    case Tracking::Mark: return "mark";
    default: return "continuous";
  }
}

// The job attributes of `s`: its media as a media-col, print-darkness and
// the kestrel attributes it gives.
void AddJobAttributes(ipp_t* r, const IppJobSettings& s) {
  ipp_t* col = ippNew();
  if (s.media_width) {
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", *s.media_width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", *s.media_length);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippDelete(size);
  }
  if (s.tracking)
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr,
                 TrackingKeyword(*s.tracking));
  if (s.left_offset)
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-offset", *s.left_offset);
  if (s.top_offset)
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", *s.top_offset);
  if (ippFirstAttribute(col) != nullptr) ippAddCollection(r, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
  if (s.print_darkness != 0)
    ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", s.print_darkness);
  for (size_t i = 0; i < kVendorCount; ++i) {
    if (!s.vendor[i]) continue;
    const app::VendorAttribute& attr = kVendorAttributes[i];
    switch (attr.syntax) {
      case VendorSyntax::Keyword:
        ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, attr.name, nullptr,
                     attr.keywords[static_cast<size_t>(*s.vendor[i])]);
        break;
      case VendorSyntax::Boolean:
        ippAddBoolean(r, IPP_TAG_JOB, attr.name, *s.vendor[i] != 0 ? 1 : 0);
        break;
      case VendorSyntax::Integer:
        ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, attr.name, *s.vendor[i]);
        break;
    }
  }
}

// A random job: settings the printer takes (a size outside its limits left
// out) and a small page of its own.
struct RandomJob {
  IppJobSettings sent;
  std::vector<uint8_t> raster;
};

RandomJob MakeJob(std::mt19937& random, uint32_t seed) {
  RandomJob job;
  job.sent = app::RandomSettings(random);
  IppJobSettings& s = job.sent;
  if (s.media_width && !SizeTaken(*s.media_width, *s.media_length)) s.media_width.reset();
  if (!s.media_width) s.media_length.reset();
  s.darkness_configured.reset();  // the printer's, not the job's
  const auto width = static_cast<uint32_t>(32 + random() % 480);
  const auto height = static_cast<uint32_t>(16 + random() % 160);
  job.raster = PwgRaster({StripedPage(width, height, seed)});
  return job;
}

// The settings PAPPL resolves for the job: what it left out is the
// printer's default, and the darkness is the printer's configured one.
IppJobSettings Resolved(IppJobSettings s, int darkness_configured) {
  if (!s.media_width) {
    s.media_width = kDefaultWidth;
    s.media_length = kDefaultLength;
  }
  if (!s.tracking) s.tracking = Tracking::Continuous;
  if (!s.left_offset) s.left_offset = 0;
  if (!s.top_offset) s.top_offset = 0;
  s.darkness_configured = darkness_configured;
  return s;
}

TEST(RandomJobs, EveryJobPrintsAsTheFilterPrintsItsOptions) {
  constexpr int kBatches = 25;
  constexpr int kJobsPerBatch = 20;
  AppServer server({"log-level=error"});
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51"));
  std::mt19937 random(20250611);
  int differ = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    const int darkness = static_cast<int>(random() % 101);
    ASSERT_EQ(server.SetPrinterAttributes("tk51",
                                          [darkness](ipp_t* r) {
                                            ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER,
                                                          "printer-darkness-configured", darkness);
                                          }),
              IPP_STATUS_OK);
    std::vector<RandomJob> jobs;
    std::vector<int> ids;
    for (int i = 0; i < kJobsPerBatch; ++i) {
      jobs.push_back(MakeJob(random, static_cast<uint32_t>(batch * kJobsPerBatch + i)));
      const IppJobSettings& sent = jobs.back().sent;
      ids.push_back(server.PrintJob("tk51", "r" + std::to_string(batch) + "-" + std::to_string(i),
                                    jobs.back().raster, "image/pwg-raster",
                                    [&sent](ipp_t* r) { AddJobAttributes(r, sent); }));
      ASSERT_GT(ids.back(), 0);
    }
    // The filter runs while the server prints, one run at a time (its runs
    // share the log file).
    auto filtered = std::async(std::launch::async, [&jobs, darkness] {
      std::vector<FilterRun> runs;
      for (const RandomJob& job : jobs)
        runs.push_back(
            RunFilterOnRaster(job.raster, app::OptionsFor(Resolved(job.sent, darkness)), kPpd));
      return runs;
    });
    const std::vector<FilterRun> runs = filtered.get();
    for (int i = 0; i < kJobsPerBatch; ++i) {
      const std::string name = "r" + std::to_string(batch) + "-" + std::to_string(i);
      const std::string options = app::OptionsFor(Resolved(jobs[size_t(i)].sent, darkness));
      const FilterRun& filter = runs[size_t(i)];
      ASSERT_EQ(filter.exit_status, 0) << options << ": " << filter.err;
      const auto end = server.WaitForJob("tk51", ids[size_t(i)]);
      ASSERT_TRUE(end && end->state == IPP_JSTATE_COMPLETED) << name << " " << options;
      const auto equal = BytesEqual(server.DeviceOutput("tk51", name), filter.out);
      if (!equal && ++differ <= 3)
        ADD_FAILURE() << name << " with" << options << ": " << equal.message();
    }
  }
  EXPECT_EQ(differ, 0) << "of " << kBatches * kJobsPerBatch << " jobs";
}

}  // namespace
}  // namespace kestrel::test
