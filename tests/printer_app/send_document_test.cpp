// Send-Document requests for one job made by Create-Job: several sent at
// the same instant (a client that retries, or another one on the owner's
// address) give the job one document, printed once and whole; one without
// data ends the job it leaves without a document, and nothing else.
#include <gtest/gtest.h>

#include <barrier>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/raw_ipp.h"

namespace kestrel::test {
namespace {

constexpr const char* kPrinter = "tk51";
// The printer's own command stream, spooled and sent to the device as it is.
constexpr const char* kRawFormat = "application/vnd.qrvn-tk51";
constexpr const char* kResource = "/ipp/print/tk51";

// A document in the printer's own format, different for every `mark`.
std::vector<uint8_t> RawDocument(char mark) {
  std::vector<uint8_t> bytes = {0x1b, 0x40};
  for (int i = 0; i < 200; ++i) {
    const std::string line = std::string(40, mark) + "\n";
    bytes.insert(bytes.end(), line.begin(), line.end());
  }
  return bytes;
}

// The status of an IPP answer's body; -1 when there is none.
int StatusOf(const RawAnswer& answer) {
  if (answer.outcome != RawOutcome::Answered || answer.body.size() < 4) return -1;
  return answer.body[2] << 8 | answer.body[3];
}

class SendDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    ASSERT_TRUE(server_->running());
    ASSERT_TRUE(server_->AddPrinter(kPrinter));
  }
  // A job without its document would keep the server from stopping.
  void TearDown() override {
    if (server_ && server_->running()) ippDelete(server_->Request(IPP_OP_CANCEL_JOBS, kPrinter));
    server_.reset();
  }

  AppServer& server() { return *server_; }

  // Create-Job; the job id, 0 when refused.
  int CreateJob(const std::string& name) {
    ipp_t* response = server().Request(IPP_OP_CREATE_JOB, kPrinter, [&](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    });
    const int job_id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    return job_id;
  }

  // A Send-Document of the job's last document, encoded with `document`
  // after it (none when empty); without `last-document` unless `last`.
  RawRequest SendDocumentRequest(int job_id, const std::string& format,
                                 const std::vector<uint8_t>& document, bool last = true) {
    ipp_t* request = ippNewRequest(IPP_OP_SEND_DOCUMENT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server().PrinterUri(kPrinter).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 Requester().user.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    if (last) ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    RawRequest raw{kResource, std::vector<uint8_t>(ippLength(request)), "Send-Document"};
    ipp_uchar_t* at = raw.body.data();
    ippWriteIO(
        &at,
        [](void* context, ipp_uchar_t* data, size_t n) -> ssize_t {
          auto** out = static_cast<ipp_uchar_t**>(context);
          std::copy(data, data + n, *out);
          *out += n;
          return static_cast<ssize_t>(n);
        },
        1, nullptr, request);
    ippDelete(request);
    raw.body.insert(raw.body.end(), document.begin(), document.end());
    return raw;
  }

  // How many times the printer lists the job among its jobs `which`.
  int Listed(int job_id, const char* which) {
    ipp_t* response = server().Request(IPP_OP_GET_JOBS, kPrinter, [&](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                   "job-id");
    });
    int listed = 0;
    for (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); a != nullptr;
         a = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER))
      listed += ippGetInteger(a, 0) == job_id;
    ippDelete(response);
    return listed;
  }

  // The printer's `queued-job-count`: the jobs it has not ended.
  int QueuedJobs() {
    ipp_t* response = server().Request(IPP_OP_GET_PRINTER_ATTRIBUTES, kPrinter, [](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                   "queued-job-count");
    });
    const int count =
        ippGetInteger(ippFindAttribute(response, "queued-job-count", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    return count;
  }

  // Fails, with what the server wrote last, when it has ended.
  void ExpectRunning() {
    if (const std::optional<int> status = server().ExitStatus()) {
      const std::string log = server().Log();
      FAIL() << "the server ended with wait status " << *status << ":\n"
             << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }
  }

  std::optional<AppServer> server_;
};

// Every client's Send-Document passed the job's checks for a document before
// any of them took it: two documents' data went into one spool file, the
// job printed twice, or a request that failed ended the job while another
// printed it, listing it twice among the ended jobs. Each round, one request
// is taken and the others refused, and the job prints that one's document.
TEST_F(SendDocument, RequestsSentTogetherGiveTheJobOneDocumentPrintedOnce) {
  constexpr int kClients = 4;
  constexpr int kRounds = 30;
  struct Case {
    const char* format;
    std::vector<std::vector<uint8_t>> documents;  // one a client
  };
  Case cases[] = {{kRawFormat, {}}, {"image/pwg-raster", {}}};
  for (int i = 0; i < kClients; ++i) {
    cases[0].documents.push_back(RawDocument(char('a' + i)));
    cases[1].documents.push_back(PwgRaster({StripedPage(576, 400, uint32_t(i + 1))}));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // What each document prints alone: a raster is converted.
    std::vector<std::vector<uint8_t>> printed;
    for (int i = 0; i < kClients; ++i) {
      const std::string name = "alone-" + std::to_string(i);
      const int job = server().PrintJob(kPrinter, name, c.documents[size_t(i)], c.format);
      ASSERT_GT(job, 0);
      const std::optional<JobEnd> end = server().WaitForJob(kPrinter, job);
      ASSERT_TRUE(end);
      ASSERT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
      printed.push_back(server().DeviceOutput(kPrinter, name));
      ASSERT_FALSE(printed.back().empty());
    }
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string name = std::string("together-") +
                               (c.format == kRawFormat ? "raw-" : "pwg-") + std::to_string(round);
      const int job = CreateJob(name);
      ASSERT_GT(job, 0) << cupsLastErrorString();
      std::vector<RawRequest> requests;
      for (const std::vector<uint8_t>& document : c.documents)
        requests.push_back(SendDocumentRequest(job, c.format, document));

      std::barrier together(kClients);
      std::vector<int> statuses(kClients);
      std::vector<std::thread> clients;
      for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
          together.arrive_and_wait();
          statuses[size_t(i)] = StatusOf(SendRaw(server().port(), requests[size_t(i)], 30000));
        });
      for (std::thread& client : clients) client.join();
      ASSERT_NO_FATAL_FAILURE(ExpectRunning());

      int taken = -1;
      for (int i = 0; i < kClients; ++i) {
        const int status = statuses[size_t(i)];
        if (status >= 0 && status < IPP_STATUS_REDIRECTION_OTHER_SITE) {
          EXPECT_EQ(taken, -1) << "clients " << taken << " and " << i << " were both taken";
          taken = i;
        } else {
          EXPECT_TRUE(status == IPP_STATUS_ERROR_NOT_POSSIBLE ||
                      status == IPP_STATUS_ERROR_MULTIPLE_JOBS_NOT_SUPPORTED)
              << "client " << i << ": " << ippErrorString(ipp_status_t(status));
        }
      }
      ASSERT_NE(taken, -1) << "no client was taken";

      const std::optional<JobEnd> end = server().WaitForJob(kPrinter, job);
      ASSERT_TRUE(end) << "job " << job << " did not end";
      EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
      EXPECT_EQ(server().DeviceOutput(kPrinter, name), printed[size_t(taken)])
          << "the job did not print client " << taken << "'s document once and whole";
      EXPECT_EQ(Listed(job, "completed"), 1) << "job " << job << " among the ended jobs";
      EXPECT_EQ(Listed(job, "not-completed"), 0) << "job " << job << " among the active jobs";
      if (HasFailure()) break;
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
}

// A request refused after it took the job's document (no `last-document`)
// gives it back: the next Send-Document prints it.
TEST_F(SendDocument, ARefusedRequestLeavesTheDocumentToTheNext) {
  const int job = CreateJob("second-try");
  ASSERT_GT(job, 0);
  const std::vector<uint8_t> document = RawDocument('s');
  EXPECT_EQ(StatusOf(SendRaw(server().port(), SendDocumentRequest(job, kRawFormat, document, false),
                             30000)),
            IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(
      StatusOf(SendRaw(server().port(), SendDocumentRequest(job, kRawFormat, document), 30000)),
      IPP_STATUS_OK);
  const std::optional<JobEnd> end = server().WaitForJob(kPrinter, job);
  ASSERT_TRUE(end) << "the job did not end";
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
  EXPECT_EQ(server().DeviceOutput(kPrinter, "second-try"), document);
}

// A Send-Document without data ended a job that had no document aborted but
// left it among the active jobs for ever; and it made a job that had printed
// its streamed raster aborted. A job without a document now ends aborted,
// listed once among the ended jobs, and one that had its document keeps it.
TEST_F(SendDocument, OneWithoutDataEndsOnlyAJobWithoutItsDocument) {
  const int empty = CreateJob("without-data");
  ASSERT_GT(empty, 0);
  EXPECT_EQ(StatusOf(SendRaw(server().port(), SendDocumentRequest(empty, kRawFormat, {}), 30000)),
            IPP_STATUS_OK);
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
  const std::optional<JobEnd> end = server().WaitForJob(kPrinter, empty);
  ASSERT_TRUE(end) << "the job did not end";
  EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
  EXPECT_EQ(Listed(empty, "completed"), 1);
  EXPECT_EQ(QueuedJobs(), 0) << "the aborted job is still among the printer's active jobs";

  const int printed = CreateJob("printed");
  ASSERT_GT(printed, 0);
  const std::vector<uint8_t> raster = PwgRaster({StripedPage(576, 100, 9)});
  EXPECT_EQ(StatusOf(SendRaw(server().port(),
                             SendDocumentRequest(printed, "image/pwg-raster", raster), 30000)),
            IPP_STATUS_OK);
  const std::optional<JobEnd> first = server().WaitForJob(kPrinter, printed);
  ASSERT_TRUE(first && first->state == IPP_JSTATE_COMPLETED);
  SendRaw(server().port(), SendDocumentRequest(printed, "image/pwg-raster", {}), 30000);
  ASSERT_NO_FATAL_FAILURE(ExpectRunning());
  const std::optional<JobEnd> after = server().JobState(kPrinter, printed);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->state, IPP_JSTATE_COMPLETED) << after->message;
  EXPECT_EQ(Listed(printed, "completed"), 1);
  EXPECT_FALSE(server().DeviceOutput(kPrinter, "printed").empty());
}

}  // namespace
}  // namespace kestrel::test
