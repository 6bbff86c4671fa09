// The jobs a printer keeps after they end: its newest max-completed-jobs
// (100) and any that ended in the last few seconds, however many jobs it
// ends a minute, so that the server's memory does not grow with the jobs it
// has printed; and never a job that a request or a subscription still uses,
// nor one listed twice.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrinter = "tk51";
// The printer's own command stream, which reaches the device as it is.
constexpr const char* kRawFormat = "application/vnd.qrvn-tk51";
constexpr int kKept = 100;  // max-completed-jobs
// How long an ended job is kept at least, and a margin for the clock's
// whole seconds.
constexpr auto kKeepTime = 1s;
constexpr auto kPastKeepTime = kKeepTime + 2s;

class JobHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    ASSERT_TRUE(server_.AddPrinter(kPrinter));
  }

  // Held jobs would keep the server from stopping.
  void TearDown() override {
    if (server_.running()) ippDelete(server_.Request(IPP_OP_CANCEL_JOBS, kPrinter));
  }

  // Print-Job of a small document; the job id.
  int Print(const std::string& name) {
    const std::string text = "\x1b@" + name + "\n";
    const int id = server_.PrintJob(kPrinter, name, std::vector<uint8_t>(text.begin(), text.end()),
                                    kRawFormat);
    EXPECT_GT(id, 0) << "Print-Job " << name << ": " << cupsLastErrorString();
    return id;
  }

  // Create-Job without a document, so that the job waits, held; the job id.
  int Create(const std::string& name) {
    ipp_t* response = server_.Request(IPP_OP_CREATE_JOB, kPrinter, [&](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    });
    const int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    EXPECT_GT(id, 0) << "Create-Job " << name << ": " << cupsLastErrorString();
    ippDelete(response);
    return id;
  }

  // Prints `count` jobs one after the other and waits until the last ended.
  void PrintMany(int count) {
    int last = 0;
    for (int i = 0; i < count; ++i) last = Print("filler-" + std::to_string(i));
    ASSERT_TRUE(server_.WaitForJob(kPrinter, last).has_value());
  }

  // Lets the jobs ended so far grow older than the history's time, then
  // ends one more job, whose end cleans the history; its id.
  int EndOneMoreOnceTheOthersAreOld() {
    std::this_thread::sleep_for(kPastKeepTime);
    const int id = Print("one-more");
    EXPECT_TRUE(server_.WaitForJob(kPrinter, id).has_value());
    return id;
  }

  // The ids of the printer's ended jobs as Get-Jobs lists them, in its
  // order, a job listed twice twice.
  std::vector<int> Listed() {
    ipp_t* response = server_.Request(IPP_OP_GET_JOBS, kPrinter, [](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                   "job-id");
    });
    EXPECT_NE(response, nullptr) << "Get-Jobs: " << cupsLastErrorString();
    std::vector<int> ids;
    for (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); a;
         a = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER))
      ids.push_back(ippGetInteger(a, 0));
    ippDelete(response);
    return ids;
  }

  // The job's state from Get-Job-Attributes; nothing when it is not found.
  std::optional<ipp_jstate_t> State(int job_id) {
    ipp_t* response = server_.Request(IPP_OP_GET_JOB_ATTRIBUTES, kPrinter, JobId(job_id));
    std::optional<ipp_jstate_t> state;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
      state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
    else
      EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_ERROR_NOT_FOUND) << "job " << job_id;
    ippDelete(response);
    return state;
  }

  // Fails, with what the server wrote last, when it has ended.
  void ExpectRunning() {
    if (const std::optional<int> status = server_.ExitStatus()) {
      const std::string log = server_.Log();
      FAIL() << "the server ended with wait status " << status.value() << ":\n"
             << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }
  }

  // A connection of the test's own, whose requests give up after half a
  // minute without an answer.
  http_t* Connect() {
    http_t* http = server_.Connect();
    if (http != nullptr) httpSetTimeout(http, 30.0, nullptr, nullptr);
    return http;
  }

  AppServer server_;
};

// Whether the jobs ended printed or canceled, the printer keeps its newest
// 100 ended jobs once the older ones ended a few seconds ago: it used to keep
// every job that had ended in the last minute, and a printer that ends a job
// at least once a minute kept every job it ever printed.
TEST_F(JobHistory, APrinterKeepsItsNewestEndedJobsWhateverItsRate) {
  struct Case {
    const char* what;
    bool cancel;  // each job is made by Create-Job and canceled
  };
  for (const Case c : {Case{"printed", false}, Case{"canceled", true}}) {
    SCOPED_TRACE(c.what);
    const ipp_jstate_t ended = c.cancel ? IPP_JSTATE_CANCELED : IPP_JSTATE_COMPLETED;
    int first = 0, last = 0;
    for (int i = 0; i < kKept + 20; ++i) {
      const std::string name = "job-" + std::to_string(i);
      last = c.cancel ? Create(name) : Print(name);
      ASSERT_GT(last, 0);
      if (c.cancel) {
        ASSERT_EQ(StatusOf(server_.Request(IPP_OP_CANCEL_JOB, kPrinter, JobId(last))),
                  IPP_STATUS_OK);
      }
      if (first == 0) first = last;
    }
    const std::optional<JobEnd> end = server_.WaitForJob(kPrinter, last);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->state, ended);

    const int next = EndOneMoreOnceTheOthersAreOld();
    const std::vector<int> kept = Listed();
    ASSERT_EQ(kept.size(), size_t(kKept));
    EXPECT_EQ(kept.front(), next) << "the newest job first";
    EXPECT_EQ(kept.back(), next - kKept + 1) << "the oldest job kept";
    EXPECT_EQ(State(first), std::nullopt) << "a job no longer kept is not found";
    EXPECT_EQ(State(next - kKept + 1), ended);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
}

// A job that ended is not canceled again: the jobs web page cancels the job
// it is told without looking at its state, and so does Cancel-Job of a job
// that ends between the request's look and the cancel. The completed job
// turned canceled and was listed twice among the ended jobs, the second
// entry left behind, freed, once the job left the history.
TEST_F(JobHistory, AnEndedJobCanceledAgainKeepsItsStateAndIsListedOnce) {
  const int job = Print("receipt");
  ASSERT_GT(job, 0);
  const std::optional<JobEnd> end = server_.WaitForJob(kPrinter, job);
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ(end->state, IPP_JSTATE_COMPLETED);

  const std::string page = server_.PostWebForm(
      "/" + std::string(kPrinter) + "/jobs",
      {{"job-id", std::to_string(job)}, {"action", "cancel-job"}},
      "/" + std::string(kPrinter) + "/config");  // the jobs page has no form without a job to end
  EXPECT_NE(page.find("Job canceled."), std::string::npos) << page;
  EXPECT_FALSE(page.empty()) << "the jobs page did not answer";
  EXPECT_EQ(State(job), IPP_JSTATE_COMPLETED);
  EXPECT_EQ(Listed(), std::vector<int>{job});

  // Once the job leaves the history, nothing of it is listed any more.
  ASSERT_NO_FATAL_FAILURE(PrintMany(kKept));
  const int next = EndOneMoreOnceTheOthersAreOld();
  const std::vector<int> kept = Listed();
  ASSERT_EQ(kept.size(), size_t(kKept));
  EXPECT_EQ(kept.back(), next - kKept + 1);
  EXPECT_EQ(State(job), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
}

// A job subscription refers to its job for as long as its lease lasts:
// the job stays in the history while the subscription does. Deleted a few
// seconds after it ended, once newer jobs filled the history, it was read
// freed by Get-Subscriptions.
TEST_F(JobHistory, AJobSubscriptionKeepsItsJob) {
  const int job = Print("subscribed");
  ASSERT_GT(job, 0);
  ipp_t* subscribed = server_.Request(IPP_OP_CREATE_JOB_SUBSCRIPTIONS, kPrinter, [&](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-job-id", job);
    ippAddString(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr,
                 "job-completed");
  });
  const int subscription =
      ippGetInteger(ippFindAttribute(subscribed, "notify-subscription-id", IPP_TAG_INTEGER), 0);
  ippDelete(subscribed);
  ASSERT_GT(subscription, 0) << cupsLastErrorString();
  ASSERT_TRUE(server_.WaitForJob(kPrinter, job).has_value());

  ASSERT_NO_FATAL_FAILURE(PrintMany(kKept + 1));
  EndOneMoreOnceTheOthersAreOld();
  EXPECT_EQ(State(job), IPP_JSTATE_COMPLETED) << "the subscribed job left the history";
  ipp_t* listed = server_.Request(IPP_OP_GET_SUBSCRIPTIONS, kPrinter, [&](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-job-id", job);
  });
  EXPECT_EQ(ippGetInteger(ippFindAttribute(listed, "notify-subscription-id", IPP_TAG_INTEGER), 0),
            subscription);
  ippDelete(listed);

  // Without the subscription the job goes like any other.
  ASSERT_EQ(StatusOf(server_.Request(IPP_OP_CANCEL_SUBSCRIPTION, kPrinter,
                                     [&](ipp_t* r) {
                                       ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER,
                                                     "notify-subscription-id", subscription);
                                     })),
            IPP_STATUS_OK);
  // Canceled subscriptions are let go within ten seconds.
  std::this_thread::sleep_for(11s);
  EndOneMoreOnceTheOthersAreOld();
  EXPECT_EQ(State(job), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
}

// A request keeps the job it works on until it is answered. Send-Document
// waits for its document after it has found its job; the job was canceled
// meanwhile, and the history deleted it under the request once newer jobs
// had ended, before the document came.
TEST_F(JobHistory, AJobARequestStillWorksOnStaysUntilItIsAnswered) {
  const int job = Create("waiting");
  ASSERT_GT(job, 0);
  http_t* http = Connect();
  ASSERT_NE(http, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_SEND_DOCUMENT);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               server_.PrinterUri(kPrinter).c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               Requester().user.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               kRawFormat);
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  const std::string resource = "/ipp/print/" + std::string(kPrinter);
  ASSERT_EQ(cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE),
            HTTP_STATUS_CONTINUE);
  ippDelete(request);
  // The server has the request and waits for the document.
  std::this_thread::sleep_for(500ms);

  EXPECT_EQ(StatusOf(server_.Request(IPP_OP_CANCEL_JOB, kPrinter, JobId(job))), IPP_STATUS_OK);
  ASSERT_NO_FATAL_FAILURE(PrintMany(kKept + 1));
  EndOneMoreOnceTheOthersAreOld();

  const std::string document = "\x1b@late\n";
  EXPECT_EQ(cupsWriteRequestData(http, document.data(), document.size()), HTTP_STATUS_CONTINUE);
  EXPECT_EQ(StatusOf(cupsGetResponse(http, resource.c_str())), IPP_STATUS_ERROR_NOT_POSSIBLE)
      << "the job was canceled before its document came";
  httpClose(http);
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());

  // Answered, the request lets the job go with the others.
  EndOneMoreOnceTheOthersAreOld();
  EXPECT_EQ(State(job), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
}

}  // namespace
}  // namespace kestrel::test
