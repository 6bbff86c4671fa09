// A printer's defaults as its jobs read them: each way of changing them
// (Set-Printer-Attributes, the Printing Defaults page, a restart, a new
// printer) is used by the next job, and jobs print whole while other clients
// change the defaults and read the jobs' attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

const std::string kPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";

std::vector<uint8_t> Document() { return PwgRaster({StripedPage(400, 160, 7)}); }

Bytes Filter(const std::string& options) {
  const FilterRun run = RunFilterOnRaster(Document(), options, kPpd);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return run.out;
}

// Prints the document on `printer`; the stream, empty when the job did not
// complete.
Bytes Print(const AppServer& server, const std::string& printer, const std::string& name,
            const AttributeAdder& add = {}) {
  const int id = server.PrintJob(printer, name, Document(), "image/pwg-raster", add);
  EXPECT_GT(id, 0) << name;
  const auto end = server.WaitForJob(printer, id);
  EXPECT_TRUE(end && end->state == IPP_JSTATE_COMPLETED) << name;
  if (!end || end->state != IPP_JSTATE_COMPLETED) return {};
  return server.DeviceOutput(printer, name);
}

ipp_status_t SetMirrorDefault(const AppServer& server, const std::string& printer, bool mirror) {
  return server.SetPrinterAttributes(printer, [mirror](ipp_t* r) {
    ippAddBoolean(r, IPP_TAG_PRINTER, "kestrel-mirror-default", mirror ? 1 : 0);
  });
}

TEST(PrinterDefaults, EachWayOfChangingThemIsUsedByTheNextJob) {
  const std::string dir = TempPath("app");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  auto server = std::make_unique<AppServer>(dir, false);
  ASSERT_TRUE(server->running());
  ASSERT_TRUE(server->AddPrinter("tk51"));
  EXPECT_TRUE(BytesEqual(Print(*server, "tk51", "fresh"), Filter("")));

  ASSERT_EQ(server->SetPrinterAttributes("tk51",
                                         [](ipp_t* r) {
                                           ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                                                        "kestrel-print-mode-default", nullptr,
                                                        "photo");
                                         }),
            IPP_STATUS_OK);
  EXPECT_TRUE(BytesEqual(Print(*server, "tk51", "set-printer"), Filter("PrintMode=4")));

  // The page sends a ticked box only; the PPD's trims are ticked again.
  const std::string page = server->PostWebForm(
      "/tk51/printing",
      {{"kestrel-negative", "on"}, {"kestrel-trim-top", "on"}, {"kestrel-trim-bottom", "on"}});
  EXPECT_NE(page.find("Changes saved."), std::string::npos) << page;
  const Bytes web = Print(*server, "tk51", "web-page");
  EXPECT_TRUE(BytesEqual(web, Filter("PrintMode=4 ImgNegative=1")));

  server.reset();
  server = std::make_unique<AppServer>(dir, false);
  ASSERT_TRUE(server->running());
  EXPECT_TRUE(BytesEqual(Print(*server, "tk51", "restarted"), web));
  ASSERT_EQ(SetMirrorDefault(*server, "tk51", true), IPP_STATUS_OK);
  EXPECT_TRUE(BytesEqual(Print(*server, "tk51", "mirrored"),
                         Filter("PrintMode=4 ImgNegative=1 ImgMirror=1")));

  // A printer added now has the driver's defaults, not the other printer's.
  ASSERT_TRUE(server->AddPrinter("second"));
  EXPECT_TRUE(BytesEqual(Print(*server, "second", "second-fresh"), Filter("")));
}

// Jobs with media-col and kestrel attributes print while one client flips the
// printer's mirror default and others read the printing jobs' attributes:
// every job completes as the filter prints it, mirrored or not, never with
// a setting lost.
TEST(PrinterDefaults, JobsPrintWholeWhileOtherClientsChangeDefaultsAndReadTheJobs) {
  AppServer server({"log-level=error"});
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51"));
  const auto job_attributes = [](ipp_t* r) {
    AddMediaCol(r, {.width = 5800, .length = 4000, .tracking = "gap", .left = 300, .top = -200});
    ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "kestrel-print-mode", nullptr, "graphics-fine");
    ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-feed-after-document", 20);
  };
  const std::string options =
      "PageSize=Custom.58.00x40.00mm MediaType=1 Horizontal=3 Vertical=-2 PrintMode=2 "
      "FeedAftDoc=20";
  const Bytes plain = Filter(options);
  const Bytes mirrored = Filter(options + " ImgMirror=1");

  // A reply written while the job's thread searches the same attributes can
  // come broken: no request waits longer than this.
  server.SetRequestTimeout(std::chrono::seconds(5));
  std::atomic<bool> done = false;
  std::atomic<int> changes = 0;
  std::atomic<int> unanswered = 0;
  std::vector<std::thread> clients;
  clients.emplace_back([&] {
    for (bool mirror = true; !done; mirror = !mirror)
      if (SetMirrorDefault(server, "tk51", mirror) == IPP_STATUS_OK) ++changes;
  });
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&] {
      while (!done) {
        const int job = server.ProcessingJob("tk51");
        if (job == 0) continue;
        ipp_t* reply = server.Request(IPP_OP_GET_JOB_ATTRIBUTES, "tk51", [job](ipp_t* r) {
          ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
        });
        if (reply == nullptr) ++unanswered;
        ippDelete(reply);
      }
    });
  }
  int mirrored_jobs = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "job-" + std::to_string(i);
    const Bytes out = Print(server, "tk51", name, job_attributes);
    const bool as_filter = BytesEqual(out, plain) || BytesEqual(out, mirrored);
    EXPECT_TRUE(as_filter) << name << " printed " << out.size() << " bytes unlike the filter";
    mirrored_jobs += BytesEqual(out, mirrored) ? 1 : 0;
  }
  done = true;
  for (std::thread& client : clients) client.join();
  // The defaults changed under the jobs: both ways were printed.
  EXPECT_GT(changes.load(), 1);
  EXPECT_EQ(unanswered.load(), 0) << "requests about the printing jobs went unanswered";
  EXPECT_GT(mirrored_jobs, 0);
  EXPECT_LT(mirrored_jobs, 60);
}

}  // namespace
}  // namespace kestrel::test
