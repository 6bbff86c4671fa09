// Request sequences that killed or hung the server once, found by the IPP
// fuzz test (ipp_fuzz_test.cpp): each must now be answered, leave the server
// running and print what it should; and a request whose success was not so.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "documents/document_files.h"
#include "printer_app/app_server.h"
#include "printer_app/raw_ipp.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrinter = "tk51";
// The printer's own command stream, which reaches the device as it is.
constexpr const char* kRawFormat = "application/vnd.qrvn-tk51";

// A document in the printer's own format, different for every `mark`: an
// initialisation and lines of text.
std::vector<uint8_t> RawDocument(char mark, size_t lines = 4) {
  std::vector<uint8_t> bytes = {0x1b, 0x40};
  for (size_t i = 0; i < lines; ++i) {
    const std::string line = std::string(40, mark) + "\n";
    bytes.insert(bytes.end(), line.begin(), line.end());
  }
  return bytes;
}

class IppRegression : public ::testing::Test {
 protected:
  bool Start() {
    server_.emplace();
    return server_->running() && server_->AddPrinter(kPrinter);
  }

  // A held job would keep the server from stopping.
  void Stop() {
    if (server_ && server_->running()) ippDelete(server_->Request(IPP_OP_CANCEL_JOBS, kPrinter));
    server_.reset();
  }
  void TearDown() override { Stop(); }

  AppServer& server() { return *server_; }

  ipp_jstate_t State(int job_id) {
    ipp_t* response = server().Request(IPP_OP_GET_JOB_ATTRIBUTES, kPrinter, JobId(job_id));
    const auto state = static_cast<ipp_jstate_t>(
        ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
    ippDelete(response);
    return state;
  }

  // Create-Job; the job id, 0 when refused.
  int CreateJob(const std::string& name, const AttributeAdder& add = {}) {
    ipp_t* response = server().Request(IPP_OP_CREATE_JOB, kPrinter, [&](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
      if (add) add(r);
    });
    const int job_id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    EXPECT_GT(job_id, 0) << "Create-Job: " << cupsLastErrorString();
    ippDelete(response);
    return job_id;
  }

  // A connection to the server whose requests give up on an answer that
  // has not come in half a minute, so that a hung server fails the test
  // instead of stopping it.
  http_t* Connect() {
    http_t* http = httpConnect2("127.0.0.1", server().port(), nullptr, AF_INET,
                                HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http != nullptr) httpSetTimeout(http, 30.0, nullptr, nullptr);
    return http;
  }

  // The one job that has not ended yet, once it is there; 0 when none came.
  int WaitForActiveJob() {
    for (int attempt = 0; attempt < 500; ++attempt) {
      ipp_t* response = server().Request(IPP_OP_GET_JOBS, kPrinter, [](ipp_t* r) {
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
      });
      const int job_id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
      ippDelete(response);
      if (job_id > 0) return job_id;
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  // Fails, with what the server wrote last, when it has ended.
  void ExpectRunning() {
    if (const std::optional<int> status = server().ExitStatus()) {
      const std::string log = server().Log();
      FAIL() << "the server ended with wait status " << *status << ":\n"
             << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }
  }

  // Waits until the job has ended and expects it completed, having sent
  // `expected` to the device (or anything, when `expected` is empty).
  void ExpectPrinted(int job_id, const std::string& name, const std::vector<uint8_t>& expected) {
    ASSERT_NO_FATAL_FAILURE(ExpectRunning());
    const std::optional<JobEnd> end = server().WaitForJob(kPrinter, job_id);
    ASSERT_TRUE(end) << "job " << job_id << " did not end";
    EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
    const std::vector<uint8_t> output = server().DeviceOutput(kPrinter, name);
    if (expected.empty()) {
      EXPECT_FALSE(output.empty()) << name << " sent nothing to the printer";
    } else {
      EXPECT_EQ(output, expected) << name;
    }
  }

  std::optional<AppServer> server_;
};

// Released before its document came, a job was started without one, and
// PAPPL compared its missing format. Each way of releasing it is a case:
// the job now waits, held, for its document and then prints it.
TEST_F(IppRegression, AJobReleasedBeforeItsDocumentWaitsForItAndPrintsIt) {
  struct Case {
    const char* what;
    bool hold_new_jobs;  // the printer holds new jobs until Release-Held-New-Jobs
    bool hold_until;     // the job asks to be held until it is released
  };
  const Case cases[] = {
      {"Release-Job of a job just created", false, false},
      {"Release-Job of a job held until released", false, true},
      {"Release-Held-New-Jobs", true, false},
  };
  char mark = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Start());
    if (c.hold_new_jobs) {
      ASSERT_EQ(StatusOf(server().Request(IPP_OP_HOLD_NEW_JOBS, kPrinter)), IPP_STATUS_OK);
    }
    const std::string name = std::string("released-") + mark;
    const int job = CreateJob(name, [&](ipp_t* r) {
      if (c.hold_until)
        ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    });
    ASSERT_GT(job, 0);

    const ipp_op_t release = c.hold_new_jobs ? IPP_OP_RELEASE_HELD_NEW_JOBS : IPP_OP_RELEASE_JOB;
    EXPECT_EQ(StatusOf(server().Request(release, kPrinter,
                                        c.hold_new_jobs ? AttributeAdder{} : JobId(job))),
              IPP_STATUS_OK);
    ASSERT_NO_FATAL_FAILURE(ExpectRunning());
    EXPECT_EQ(State(job), IPP_JSTATE_HELD) << "the job has no document yet";

    const std::vector<uint8_t> document = RawDocument(mark++);
    EXPECT_EQ(server().SendDocument(kPrinter, job, document, kRawFormat), IPP_STATUS_OK)
        << cupsLastErrorString();
    ExpectPrinted(job, name, document);
    Stop();
  }
}

// Released while its document was still arriving, a job was started without
// its file: the raw stream was lost, a PDF or PNG document killed the server.
// The job now prints once its whole document is there.
TEST_F(IppRegression, AJobReleasedWhileItsDocumentArrivesPrintsItWhole) {
  struct Case {
    const char* format;
    std::vector<uint8_t> document;
    bool byte_exact;  // the device gets the document as it is
  };
  const Case cases[] = {
      {kRawFormat, RawDocument('r', 2000), true},
      {"image/png",
       documents::test::WritePng(documents::test::GreyWithBlack(80, 60, {8, 8, 40, 30}), 80, 60,
                                 documents::test::PngForm{}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_TRUE(Start());
    const std::string name = "arriving";
    http_t* http = Connect();
    ASSERT_NE(http, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server().PrinterUri(kPrinter).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 Requester().user.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 c.format);
    const std::string resource = "/ipp/print/" + std::string(kPrinter);
    ASSERT_EQ(cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE),
              HTTP_STATUS_CONTINUE);
    const size_t half = c.document.size() / 2;
    const auto* bytes = reinterpret_cast<const char*>(c.document.data());
    ASSERT_EQ(cupsWriteRequestData(http, bytes, half), HTTP_STATUS_CONTINUE);
    httpFlushWrite(http);

    const int job = WaitForActiveJob();
    ASSERT_GT(job, 0) << "the job did not come";
    EXPECT_EQ(StatusOf(server().Request(IPP_OP_RELEASE_JOB, kPrinter, JobId(job))), IPP_STATUS_OK);
    // The server is still there, and the job waits for the rest.
    ASSERT_NO_FATAL_FAILURE(ExpectRunning());
    EXPECT_EQ(State(job), IPP_JSTATE_HELD);

    ASSERT_EQ(cupsWriteRequestData(http, bytes + half, c.document.size() - half),
              HTTP_STATUS_CONTINUE);
    EXPECT_EQ(StatusOf(cupsGetResponse(http, resource.c_str())), IPP_STATUS_OK);
    ippDelete(request);
    httpClose(http);
    ExpectPrinted(job, name, c.byte_exact ? c.document : std::vector<uint8_t>{});
    Stop();
  }
}

// A group given twice in one request comes with a nameless separator
// between the two; copied into the answer's unsupported group, it killed
// the server as the answer was written.
TEST_F(IppRegression, ARepeatedAttributeGroupIsRefusedAndNothingIsSet) {
  ASSERT_TRUE(Start());
  ipp_t* response = server().Request(IPP_OP_SET_SYSTEM_ATTRIBUTES, "", [](ipp_t* r) {
    ippAddString(r, IPP_TAG_SYSTEM, IPP_TAG_TEXT, "system-location", nullptr, "first");
    ippAddSeparator(r);
    ippAddString(r, IPP_TAG_SYSTEM, IPP_TAG_TEXT, "system-organization", nullptr, "second");
  });
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
  ASSERT_NE(response, nullptr) << "no answer: " << cupsLastErrorString();
  EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
  ippDelete(response);

  ipp_t* system = server().Request(IPP_OP_GET_SYSTEM_ATTRIBUTES, "");
  ASSERT_NE(system, nullptr);
  for (const char* name : {"system-location", "system-organization"}) {
    const char* value = ippGetString(ippFindAttribute(system, name, IPP_TAG_ZERO), 0, nullptr);
    EXPECT_TRUE(value == nullptr || std::string(value).empty()) << name << " was set: " << value;
  }
  ippDelete(system);
}

// Set-System-Attributes answered success for system-organizational-unit
// and set nothing (it looked for "system-organization-unit"); the settings it
// did set were never freed, so that at its end the sanitizer build's server
// reported them as leaks and ended with a failure (the server's end is
// checked as it stops).
TEST_F(IppRegression, SystemSettingsAreSetAndTheServerEndsCleanly) {
  ASSERT_TRUE(Start());
  const std::vector<std::pair<const char*, const char*>> settings = {
      {"system-location", "Back office"},
      {"system-geo-location", "geo:51.5,-0.1"},
      {"system-organization", "Kestrel"},
      {"system-organizational-unit", "Tills"}};
  ipp_t* response = server().Request(IPP_OP_SET_SYSTEM_ATTRIBUTES, "", [&](ipp_t* r) {
    for (const auto& [name, value] : settings)
      ippAddString(r, IPP_TAG_SYSTEM,
                   std::string(name) == "system-geo-location" ? IPP_TAG_URI : IPP_TAG_TEXT, name,
                   nullptr, value);
  });
  ASSERT_NE(response, nullptr) << "no answer: " << cupsLastErrorString();
  EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(response);

  ipp_t* system = server().Request(IPP_OP_GET_SYSTEM_ATTRIBUTES, "");
  ASSERT_NE(system, nullptr);
  for (const auto& [name, value] : settings) {
    const char* got = ippGetString(ippFindAttribute(system, name, IPP_TAG_ZERO), 0, nullptr);
    EXPECT_STREQ(got, value) << name;
  }
  ippDelete(system);
  Stop();
}

// Subscriptions are asked for one group each, a separator between two
// groups: the server read the first group again and again, and never
// answered.
TEST_F(IppRegression, TwoSubscriptionGroupsGiveTwoSubscriptions) {
  ASSERT_TRUE(Start());
  http_t* http = Connect();
  ASSERT_NE(http, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               server().PrinterUri(kPrinter).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               Requester().user.c_str());
  bool first = true;
  for (const char* events : {"job-completed", "printer-state-changed"}) {
    if (!first) ippAddSeparator(request);
    first = false;
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
                 "ippget");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, events);
  }
  ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + std::string(kPrinter)).c_str());
  httpClose(http);
  ASSERT_NE(response, nullptr) << "no answer: " << cupsLastErrorString();
  EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
  std::vector<int> ids;
  for (ipp_attribute_t* attr =
           ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
       attr != nullptr;
       attr = ippFindNextAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER))
    ids.push_back(ippGetInteger(attr, 0));
  ippDelete(response);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
}

// A printer subscription to job and printer state changes, pulled with
// ippget; its id, 0 when refused.
int Subscribe(const AppServer& server) {
  ipp_t* created = server.Request(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, kPrinter, [](ipp_t* r) {
    ippAddString(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    static const char* const kEvents[] = {"job-state-changed", "printer-state-changed"};
    ippAddStrings(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", 2, nullptr, kEvents);
  });
  const int id =
      ippGetInteger(ippFindAttribute(created, "notify-subscription-id", IPP_TAG_INTEGER), 0);
  ippDelete(created);
  return id;
}

// The notify-sequence-number of each event Get-Notifications gives of the
// subscription from its first on.
std::vector<int> SequenceNumbers(const AppServer& server, int id) {
  ipp_t* events = server.Request(IPP_OP_GET_NOTIFICATIONS, kPrinter, [id](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id);
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", 1);
  });
  std::vector<int> numbers;
  for (ipp_attribute_t* attr = ippFindAttribute(events, "notify-sequence-number", IPP_TAG_INTEGER);
       attr != nullptr;
       attr = ippFindNextAttribute(events, "notify-sequence-number", IPP_TAG_INTEGER))
    numbers.push_back(ippGetInteger(attr, 0));
  ippDelete(events);
  return numbers;
}

// 1, 2, ... `count`.
std::vector<int> FromOne(size_t count) {
  std::vector<int> numbers(count);
  for (size_t i = 0; i < count; ++i) numbers[i] = static_cast<int>(i) + 1;
  return numbers;
}

// Events are numbered from 1, and Get-Notifications looked them up as if
// from 0: asked for the events from the first on, it left the first out.
TEST_F(IppRegression, NotificationsAskedFromTheFirstBeginWithTheFirst) {
  ASSERT_TRUE(Start());
  const int id = Subscribe(server());
  ASSERT_GT(id, 0) << "Create-Printer-Subscriptions: " << cupsLastErrorString();
  const int job = server().PrintJob(kPrinter, "events", RawDocument('v', 1), kRawFormat);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(server().WaitForJob(kPrinter, job, 30s));
  const std::vector<int> numbers = SequenceNumbers(server(), id);
  ASSERT_GE(numbers.size(), 2u) << "a job's start and end are two events at least";
  EXPECT_EQ(numbers, FromOne(numbers.size()));
}

// A subscription was listed for events before its event list was made: an
// event that came meanwhile (a job ending) was lost, its number skipped, and
// its memory leaked. Subscriptions made while jobs end one after another
// must each number their events from 1 without a gap.
TEST_F(IppRegression, ASubscriptionMadeWhileJobsEndNumbersItsEventsWithoutAGap) {
  ASSERT_TRUE(Start());
  // The system keeps 100 subscriptions at most, cancelled ones until its
  // next clean.
  constexpr int kSubscriptions = 90;
  std::atomic<bool> subscribing{true};
  std::thread sender([&] {
    for (int i = 0; subscribing && i < 1000; ++i)
      server().PrintJob(kPrinter, "ev-" + std::to_string(i), RawDocument('e', 1), kRawFormat);
  });
  int made = 0;
  std::vector<std::string> gaps;
  while (made < kSubscriptions) {
    const int id = Subscribe(server());
    if (id <= 0) {
      ADD_FAILURE() << "Create-Printer-Subscriptions after " << made << ": "
                    << cupsLastErrorString();
      break;
    }
    ++made;
    const std::vector<int> numbers = SequenceNumbers(server(), id);
    if (numbers != FromOne(numbers.size())) {
      std::string text = "subscription " + std::to_string(id) + ":";
      for (const int number : numbers) text += " " + std::to_string(number);
      gaps.push_back(text);
    }
    EXPECT_EQ(StatusOf(server().Request(IPP_OP_CANCEL_SUBSCRIPTION, kPrinter,
                                        [id](ipp_t* r) {
                                          ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER,
                                                        "notify-subscription-id", id);
                                        })),
              IPP_STATUS_OK);
  }
  subscribing = false;
  sender.join();
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
  EXPECT_EQ(made, kSubscriptions);
  EXPECT_TRUE(gaps.empty()) << gaps.size() << " of " << made << " subscriptions, the first "
                            << gaps.front();
}

// A printer whose device is a directory writes each job to a file named
// after the job: a name longer than a file name can be was never created,
// and the job waited for its printer for ever.
TEST_F(IppRegression, AJobWithAVeryLongNamePrintsToAFileOfAShorterName) {
  ASSERT_TRUE(Start());
  const std::vector<uint8_t> document = RawDocument('l');
  const std::string name(300, 'n');
  const int job = server().PrintJob(kPrinter, name, document, kRawFormat);
  ASSERT_GT(job, 0);
  const std::optional<JobEnd> end = server().WaitForJob(kPrinter, job, 30s);
  ASSERT_TRUE(end) << "the job did not end";
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
  // The name cut to what the directory takes with the extension and the
  // ".part" it has while the job prints.
  EXPECT_EQ(server().DeviceOutput(kPrinter, name.substr(0, 255 - 9)), document);
}

// A streamed raster job whose document cannot be read is aborted by its
// thread, which then reads the rest of the request before it finishes the
// job. A cancel in between took the ending job for a queued one: the job
// turned canceled and its thread listed it among the ended jobs a second
// time, an entry left behind, freed, when the history deleted the job. Each
// way of cancelling is a case: the job keeps its end and is listed once.
TEST_F(IppRegression, ACancelWhileAFailedStreamedJobEndsLeavesItAbortedAndListedOnce) {
  struct Case {
    const char* what;
    ipp_op_t cancel;
  };
  const Case cases[] = {
      {"Cancel-Jobs", IPP_OP_CANCEL_JOBS},
      {"Cancel-My-Jobs", IPP_OP_CANCEL_MY_JOBS},
      {"Cancel-Current-Job", IPP_OP_CANCEL_CURRENT_JOB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Start());
    http_t* http = Connect();
    ASSERT_NE(http, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server().PrinterUri(kPrinter).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 Requester().user.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "image/pwg-raster");
    const std::string resource = "/ipp/print/" + std::string(kPrinter);
    ASSERT_EQ(cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE),
              HTTP_STATUS_CONTINUE);
    // No raster's sync word: the stream is refused at its first bytes.
    const std::string damaged(64, 'x');
    ASSERT_EQ(cupsWriteRequestData(http, damaged.data(), damaged.size()), HTTP_STATUS_CONTINUE);
    httpFlushWrite(http);

    int job = 0;
    for (int attempt = 0; attempt < 500 && job == 0; ++attempt) {
      ipp_t* jobs = server().Request(IPP_OP_GET_JOBS, kPrinter, [](ipp_t* r) {
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
      });
      job = ippGetInteger(ippFindAttribute(jobs, "job-id", IPP_TAG_INTEGER), 0);
      ippDelete(jobs);
      if (job == 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(job, 0) << "the job did not come";
    // Aborted, while its thread still reads the rest of the request.
    for (int attempt = 0; attempt < 500 && State(job) != IPP_JSTATE_ABORTED; ++attempt)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(State(job), IPP_JSTATE_ABORTED);
    ippDelete(server().Request(c.cancel, kPrinter));
    ASSERT_NO_FATAL_FAILURE(ExpectRunning());

    ASSERT_EQ(cupsWriteRequestData(http, damaged.data(), damaged.size()), HTTP_STATUS_CONTINUE);
    ippDelete(cupsGetResponse(http, resource.c_str()));
    ippDelete(request);
    httpClose(http);

    const std::optional<JobEnd> end = server().WaitForJob(kPrinter, job);
    ASSERT_TRUE(end) << "job " << job << " did not end";
    EXPECT_EQ(end->state, IPP_JSTATE_ABORTED) << end->message;
    ipp_t* ended = server().Request(IPP_OP_GET_JOBS, kPrinter, [](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
    });
    int listed = 0;
    for (ipp_attribute_t* a = ippFindAttribute(ended, "job-id", IPP_TAG_INTEGER); a != nullptr;
         a = ippFindNextAttribute(ended, "job-id", IPP_TAG_INTEGER))
      listed += ippGetInteger(a, 0) == job;
    ippDelete(ended);
    EXPECT_EQ(listed, 1) << "job " << job << " among the ended jobs";
    ASSERT_NO_FATAL_FAILURE(ExpectRunning());
    Stop();
  }
}

// Set-Printer-Attributes kept a default of the right syntax but of no
// supported value, and every job was printed with it: an orientation beyond
// the raster header's or a content kind without a name killed the server.
TEST_F(IppRegression, UnsupportedPrinterDefaultsAreRefusedAndKeepTheirValues) {
  ASSERT_TRUE(Start());
  struct Case {
    const char* name;
    ipp_tag_t tag;
    const char* keyword;  // or the enum
    int number;
  };
  const Case cases[] = {
      {"orientation-requested-default", IPP_TAG_ENUM, nullptr, 8},
      {"print-quality-default", IPP_TAG_ENUM, nullptr, 9},
      {"print-content-optimize-default", IPP_TAG_KEYWORD, "no-such-content", 0},
      {"print-scaling-default", IPP_TAG_KEYWORD, "no-such-scaling", 0},
      {"print-color-mode-default", IPP_TAG_KEYWORD, "no-such-mode", 0},
      {"label-mode-configured", IPP_TAG_KEYWORD, "no-such-label-mode", 0},
  };
  // The printer's value as text, "" when it has none.
  const auto value = [&](const char* name) {
    ipp_t* response = server().Request(IPP_OP_GET_PRINTER_ATTRIBUTES, kPrinter);
    char text[256] = "";
    ippAttributeString(ippFindAttribute(response, name, IPP_TAG_ZERO), text, sizeof text);
    ippDelete(response);
    return std::string(text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = value(c.name);
    const ipp_status_t status = server().SetPrinterAttributes(kPrinter, [&](ipp_t* r) {
      if (c.keyword != nullptr)
        ippAddString(r, IPP_TAG_PRINTER, c.tag, c.name, nullptr, c.keyword);
      else
        ippAddInteger(r, IPP_TAG_PRINTER, c.tag, c.name, c.number);
    });
    EXPECT_EQ(status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
    EXPECT_EQ(value(c.name), before);
  }
  const std::vector<uint8_t> document = RawDocument('d');
  const int job = server().PrintJob(kPrinter, "after-defaults", document, kRawFormat);
  ASSERT_GT(job, 0);
  ExpectPrinted(job, "after-defaults", document);
}

// A Send-Document request's job attributes went into the job unchecked.
// They are ignored now (and the answer says so): the job keeps what
// Create-Job gave it.
TEST_F(IppRegression, SendDocumentLeavesTheJobsAttributesAsTheyWere) {
  ASSERT_TRUE(Start());
  const int job = CreateJob("sent", [](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", IPP_ORIENT_LANDSCAPE);
  });
  ASSERT_GT(job, 0);
  const std::vector<uint8_t> document = RawDocument('s');
  EXPECT_EQ(server().SendDocument(
                kPrinter, job, document, kRawFormat,
                [](ipp_t* r) {
                  ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", 8);
                  ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-content-optimize", nullptr,
                               "no-such-content");
                }),
            IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED);
  ExpectPrinted(job, "sent", document);

  ipp_t* response = server().Request(IPP_OP_GET_JOB_ATTRIBUTES, kPrinter, JobId(job));
  std::vector<int> orientations;
  for (ipp_attribute_t* attr = ippFindAttribute(response, "orientation-requested", IPP_TAG_ZERO);
       attr != nullptr;
       attr = ippFindNextAttribute(response, "orientation-requested", IPP_TAG_ZERO))
    orientations.push_back(ippGetInteger(attr, 0));
  EXPECT_EQ(orientations, std::vector<int>{IPP_ORIENT_LANDSCAPE});
  EXPECT_EQ(ippFindAttribute(response, "print-content-optimize", IPP_TAG_ZERO), nullptr);
  ippDelete(response);
}

// A job attribute given twice, in the operation group and in the job
// group, was checked by its first value and printed with its second: an
// orientation or content kind the printer has no value for killed the
// server as the job started. Such values are now not used.
TEST_F(IppRegression, AJobValueGivenTwiceIsCheckedOrNotUsed) {
  ASSERT_TRUE(Start());
  struct Case {
    const char* what;
    AttributeAdder add;
  };
  const Case cases[] = {
      {"orientation-requested",
       [](ipp_t* r) {
         ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_ENUM, "orientation-requested",
                       IPP_ORIENT_PORTRAIT);
         ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", 8);
       }},
      {"print-content-optimize",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "print-content-optimize", nullptr,
                      "auto");
         ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-content-optimize", nullptr,
                      "no-such-content");
       }},
  };
  char mark = 'o';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> document = RawDocument(mark);
    const std::string name = std::string("twice-") + mark++;
    ipp_status_t status = IPP_STATUS_OK;
    const int job = server().PrintJob(kPrinter, name, document, kRawFormat, c.add, &status);
    if (job == 0) {
      EXPECT_EQ(status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);  // refused is as good
    } else {
      ExpectPrinted(job, name, document);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectRunning());
  }
}

// Set-Printer-Attributes answered printer-location, printer-organization
// and printer-organizational-unit with success and set none of them: the
// first two went to the geo-location, which takes only "geo:" URIs, the
// third was looked for by another name.
TEST_F(IppRegression, PrinterLocationAndOrganizationAreSet) {
  ASSERT_TRUE(Start());
  const std::pair<const char*, const char*> values[] = {
      {"printer-location", "Counter 2"},
      {"printer-organization", "Kestrel Shop"},
      {"printer-organizational-unit", "Front desk"},
  };
  EXPECT_EQ(server().SetPrinterAttributes(kPrinter,
                                          [&](ipp_t* r) {
                                            for (const auto& [name, value] : values)
                                              ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, name,
                                                           nullptr, value);
                                          }),
            IPP_STATUS_OK);
  ipp_t* response = server().Request(IPP_OP_GET_PRINTER_ATTRIBUTES, kPrinter);
  for (const auto& [name, value] : values) {
    const char* got = ippGetString(ippFindAttribute(response, name, IPP_TAG_TEXT), 0, nullptr);
    EXPECT_STREQ(got, value) << name;
  }
  ipp_attribute_t* geo = ippFindAttribute(response, "printer-geo-location", IPP_TAG_URI);
  EXPECT_EQ(geo, nullptr) << "printer-geo-location became " << ippGetString(geo, 0, nullptr);
  ippDelete(response);
}

std::vector<uint8_t> Encoded(ipp_t* request) {
  std::vector<uint8_t> bytes(ippLength(request));
  ippSetState(request, IPP_STATE_IDLE);
  ipp_uchar_t* at = bytes.data();
  ippWriteIO(
      &at,
      [](void* context, ipp_uchar_t* data, size_t n) -> ssize_t {
        auto** out = static_cast<ipp_uchar_t**>(context);
        std::memcpy(*out, data, n);
        *out += n;
        return static_cast<ssize_t>(n);
      },
      1, nullptr, request);
  return bytes;
}

// Sets the value tag of the attribute or collection member named `name`
// (its first) to `tag`, which libcups would not encode. An attribute is its
// tag, the name's length and the name; a member's name is the value of the
// memberAttrName before it, and the member's own tag follows that value.
void SetValueTag(std::vector<uint8_t>& bytes, const std::string& name, uint8_t tag) {
  const auto found = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(found, bytes.end()) << name;
  const auto offset = static_cast<size_t>(found - bytes.begin());
  ASSERT_GE(offset, 5u);
  if (bytes[offset - 5] == IPP_TAG_MEMBERNAME)
    bytes[offset + name.size()] = tag;
  else
    bytes[offset - 3] = tag;
}

// libcups counts a value tag from the extension range (0x7f and above) in
// an answer's length four bytes longer than it writes it: an answer that
// gave such a value back (as unsupported, or as one of a job's attributes)
// never came whole, and its client waited for ever.
TEST_F(IppRegression, AValueTagFromTheExtensionRangeIsRefusedAndEveryAnswerComesWhole) {
  ASSERT_TRUE(Start());
  const auto request = [&](ipp_op_t op, const AttributeAdder& add) {
    ipp_t* r = ippNewRequest(op);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server().PrinterUri(kPrinter).c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 Requester().user.c_str());
    add(r);
    return r;
  };
  struct Case {
    const char* what;
    ipp_op_t op;
    const char* name;  // whose tag becomes 0x8d
    AttributeAdder add;
  };
  const Case cases[] = {
      {"a printer setting", IPP_OP_SET_PRINTER_ATTRIBUTES, "printer-organization",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-organization", nullptr, "Shop");
       }},
      {"a collection's member", IPP_OP_SET_PRINTER_ATTRIBUTES, "contact-name",
       [](ipp_t* r) {
         ipp_t* contact = ippNew();
         ippAddString(contact, IPP_TAG_ZERO, IPP_TAG_NAME, "contact-name", nullptr, "Ann");
         ippAddCollection(r, IPP_TAG_PRINTER, "printer-contact-col", contact);
         ippDelete(contact);
       }},
      {"a job attribute", IPP_OP_CREATE_JOB, "x-note",
       [](ipp_t* r) { ippAddString(r, IPP_TAG_JOB, IPP_TAG_TEXT, "x-note", nullptr, "hello"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ipp_t* ipp = request(c.op, c.add);
    RawRequest raw{"/ipp/print/" + std::string(kPrinter), Encoded(ipp), ippOpString(c.op)};
    ippDelete(ipp);
    ASSERT_NO_FATAL_FAILURE(SetValueTag(raw.body, c.name, 0x8d));
    const RawAnswer answer = SendRaw(server().port(), raw, 10000);
    ASSERT_EQ(answer.outcome, RawOutcome::Answered);
    ASSERT_GE(answer.body.size(), 8u);
    EXPECT_EQ(answer.body[2] << 8 | answer.body[3], IPP_STATUS_ERROR_BAD_REQUEST);

    // The jobs and the printer, with all their attributes, are answered whole.
    for (const ipp_op_t op : {IPP_OP_GET_JOBS, IPP_OP_GET_PRINTER_ATTRIBUTES}) {
      ipp_t* get = request(op, [](ipp_t* r) {
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
      });
      const RawRequest all{"/ipp/print/" + std::string(kPrinter), Encoded(get), ippOpString(op)};
      ippDelete(get);
      EXPECT_EQ(SendRaw(server().port(), all, 10000).outcome, RawOutcome::Answered)
          << ippOpString(op);
    }
  }
}

}  // namespace
}  // namespace kestrel::test
