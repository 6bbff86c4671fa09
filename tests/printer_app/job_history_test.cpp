// The jobs a printer keeps after they end: its newest max-completed-jobs
// (100), however many jobs it ends a minute, so that the server's memory
// does not grow with the jobs it has printed. A job beyond them goes a
// second or two after it ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "printer_app/app_server.h"

namespace kestrel::test {
namespace {

constexpr int kKept = 100;  // PAPPL's default max-completed-jobs

// The ids of the printer's ended jobs that Get-Jobs lists.
std::set<int> EndedJobs(const AppServer& server, const std::string& printer) {
  ipp_t* response = server.Request(IPP_OP_GET_JOBS, printer, [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-id");
  });
  std::set<int> ids;
  for (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); a;
       a = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER))
    ids.insert(ippGetInteger(a, 0));
  ippDelete(response);
  return ids;
}

TEST(JobHistory, APrinterKeepsItsNewestEndedJobsWhateverItsRate) {
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("label"));
  const std::vector<uint8_t> label = PwgRaster({{64, 32, std::vector<uint8_t>(64 * 32, 0)}});
  // More jobs than it keeps, back to back: all of them end within a minute.
  int last = 0;
  for (int i = 0; i < kKept + 20; ++i) {
    last = server.PrintJob("label", "job-" + std::to_string(i), label, "image/pwg-raster");
    ASSERT_GT(last, 0) << "job " << i;
  }
  const std::optional<JobEnd> end = server.WaitForJob("label", last);
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ(end->state, IPP_JSTATE_COMPLETED);
  // Once they ended long enough ago, the next job's end leaves the newest.
  sleep(3);
  const int next = server.PrintJob("label", "next", label, "image/pwg-raster");
  ASSERT_GT(next, 0);
  ASSERT_TRUE(server.WaitForJob("label", next).has_value());
  const std::set<int> kept = EndedJobs(server, "label");
  EXPECT_EQ(kept.size(), size_t(kKept));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(*kept.begin(), next - kKept + 1) << "the oldest job kept";
  EXPECT_EQ(*kept.rbegin(), next);
  // A job no longer kept is not found; the printer goes on.
  ipp_t* gone = server.Request(IPP_OP_GET_JOB_ATTRIBUTES, "label", [](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
  });
  EXPECT_EQ(ippGetStatusCode(gone), IPP_STATUS_ERROR_NOT_FOUND);
  ippDelete(gone);
  const int after = server.PrintJob("label", "after", label, "image/pwg-raster");
  ASSERT_GT(after, 0);
  const std::optional<JobEnd> printed = server.WaitForJob("label", after);
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(printed->state, IPP_JSTATE_COMPLETED);
}

}  // namespace
}  // namespace kestrel::test
