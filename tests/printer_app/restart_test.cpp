// Jobs across a stop of the server and on printers that stop reading: a job
// cut short by a crash or a shutdown ends aborted with its reason and is not
// printed again, the queued jobs print by themselves after the restart, a
// cancel ends a job whatever its printer does, SIGTERM ends the server within
// the service's stop timeout, and a file device's output stands under the
// job's name only when the job completed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/socket_printer.h"
#include "support/raster_fixture.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kRawFormat = "application/vnd.qrvn-tk51";
// More than the socket buffers of both ends of a loopback connection hold, so
// that a printer that stops reading stops the job's writes.
constexpr size_t kLongJob = 24 * 1024 * 1024;
// The receive buffer of a printer that reads slowly.
constexpr int kPrinterBuffer = 2048;
// The systemd unit's TimeoutStopSec, after which it kills the server.
constexpr auto kUnitStopTimeout = 30s;
const char* const kInterrupted =
    "Printing was interrupted when the system stopped; part of the job may have printed, so it "
    "is not printed again.";

// A document in the printer's own format, which the server sends as it is.
Bytes RawDocument(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 12));
  return bytes;
}

bool Has(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool IsStrictPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() < whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Waits until the server has saved every one of `jobs` in its state file,
// which a crash leaves as it was last written.
bool StateListsJobs(const AppServer& server, const std::vector<int>& jobs,
                    std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::istringstream state(server.State());
    std::vector<int> saved;
    for (std::string line; std::getline(state, line);) {
      const size_t id = line.find(" id=\"");
      if (line.rfind("Job ", 0) == 0 && id != std::string::npos)
        saved.push_back(std::atoi(line.c_str() + id + 5));
    }
    if (std::all_of(jobs.begin(), jobs.end(), [&](int id) {
          return std::find(saved.begin(), saved.end(), id) != saved.end();
        }))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool WaitForState(const AppServer& server, int job, ipp_jstate_t state,
                  std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto now = server.JobState("tk51", job);
    if (now && now->state == state) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

ipp_status_t CancelJob(const AppServer& server, int job) {
  ipp_t* response = server.Request(IPP_OP_CANCEL_JOB, "tk51", [&](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  const ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
  ippDelete(response);
  return status;
}

int QueuedJobCount(const AppServer& server) {
  ipp_t* response = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, "tk51");
  const int count =
      ippGetInteger(ippFindAttribute(response, "queued-job-count", IPP_TAG_INTEGER), 0);
  ippDelete(response);
  return count;
}

void ExpectCompleted(const std::optional<JobEnd>& end) {
  ASSERT_TRUE(end) << "the job did not end";
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
}

void ExpectInterrupted(const std::optional<JobEnd>& end) {
  ASSERT_TRUE(end) << "the interrupted job did not end";
  EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
  EXPECT_TRUE(Has(end->reasons, "aborted-by-system")) << ::testing::PrintToString(end->reasons);
  EXPECT_EQ(end->message, kInterrupted);
}

// A state directory shared by a server and its restart, removed at the end.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override {
    std::error_code error;
    if (std::getenv("KESTREL_KEEP_TEST_FILES") == nullptr) std::filesystem::remove_all(dir_, error);
  }

  // Adds `server`'s printer on `device` and prints `printing`, which stalls
  // once the printer has taken 64 KiB, then `queued`, which waits behind it.
  static ::testing::AssertionResult PrintBehindAStalledJob(AppServer& server, SocketPrinter& device,
                                                           const Bytes& printing,
                                                           const Bytes& queued, int& printing_job,
                                                           int& queued_job) {
    if (!server.running() || !server.AddPrinter("tk51", "kestrel_tk51", "", device.Uri()))
      return ::testing::AssertionFailure() << "no server or printer";
    device.PauseAfter(64 * 1024);
    printing_job = server.PrintJob("tk51", "printing", printing, kRawFormat);
    if (printing_job <= 0 || !device.WaitForPause(30s))
      return ::testing::AssertionFailure() << "the first job did not reach the printer";
    queued_job = server.PrintJob("tk51", "queued", queued, kRawFormat);
    if (queued_job <= 0) return ::testing::AssertionFailure() << "the second job was refused";
    return ::testing::AssertionSuccess();
  }

  const std::string dir_ = MakeTempDir();
};

TEST_F(RestartTest, AJobCutShortByACrashEndsAbortedAndTheQueuePrintsByItself) {
  SocketPrinter device;
  const Bytes cut = RawDocument(kLongJob, 1);
  const Bytes second = RawDocument(kLongJob, 2);
  const Bytes third = RawDocument(4096, 3);
  int cut_job = 0, second_job = 0, third_job = 0, held_job = 0;
  {
    AppServer server(dir_, false);
    ASSERT_TRUE(PrintBehindAStalledJob(server, device, cut, second, cut_job, second_job));
    third_job = server.PrintJob("tk51", "third", third, kRawFormat);
    held_job = server.PrintJob("tk51", "held", third, kRawFormat, [](ipp_t* r) {
      ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    });
    ASSERT_TRUE(third_job > 0 && held_job > 0);
    ASSERT_TRUE(StateListsJobs(server, {cut_job, second_job, third_job, held_job}, 30s));
    server.Kill();
  }
  device.Resume();

  {
    // Nothing but the restart: the queued jobs print, the cut one is not
    // printed again, and the held one waits and can be cancelled.
    AppServer server(dir_, true);
    ASSERT_TRUE(server.running());
    ExpectInterrupted(server.WaitForJob("tk51", cut_job, 30s));
    for (const int job : {second_job, third_job}) {
      SCOPED_TRACE("job " + std::to_string(job));
      ExpectCompleted(server.WaitForJob("tk51", job, 60s));
    }
    const auto held = server.JobState("tk51", held_job);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->state, IPP_JSTATE_HELD);
    EXPECT_EQ(QueuedJobCount(server), 1);
    EXPECT_EQ(CancelJob(server, held_job), IPP_STATUS_OK);
    const auto held_end = server.WaitForJob("tk51", held_job, 15s);
    ASSERT_TRUE(held_end);
    EXPECT_EQ(held_end->state, IPP_JSTATE_CANCELED);
    EXPECT_EQ(QueuedJobCount(server), 0);
  }
  // The queued jobs went one after the other on one connection, which PAPPL
  // keeps open while a job is queued (the held one here), each whole and
  // once (PAPPL 1.3.1 starts the newest queued job first).
  ASSERT_TRUE(device.WaitForStreams(2, 30s));
  const std::vector<Bytes> streams = device.Streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_TRUE(IsStrictPrefix(streams[0], cut)) << streams[0].size() << " bytes";
  EXPECT_TRUE(streams[1] == Cat({second, third}) || streams[1] == Cat({third, second}))
      << streams[1].size() << " bytes";
}

// SIGTERM while the printer has stopped reading: the job is stopped, the
// server ends well within the service's stop timeout and keeps the queue.
TEST_F(RestartTest, SigtermWhileThePrinterStallsEndsTheServerInTimeAndKeepsTheQueue) {
  SocketPrinter device;
  const Bytes stalled = RawDocument(kLongJob, 4);
  const Bytes queued = RawDocument(4096, 5);
  int stalled_job = 0, queued_job = 0;
  {
    AppServer server(dir_, false);
    ASSERT_TRUE(PrintBehindAStalledJob(server, device, stalled, queued, stalled_job, queued_job));
    const auto start = Clock::now();
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitForExit(kUnitStopTimeout - 5s)) << "the server still runs";
    std::printf("SIGTERM with a stalled printer: the server ended after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_NE(server.Log().find("Stopping job for the shutdown."), std::string::npos);
  }
  device.Resume();

  AppServer server(dir_, true);
  ASSERT_TRUE(server.running());
  ExpectInterrupted(server.WaitForJob("tk51", stalled_job, 30s));
  ExpectCompleted(server.WaitForJob("tk51", queued_job, 60s));
  ASSERT_TRUE(device.WaitForStreams(2, 30s));
  const std::vector<Bytes> streams = device.Streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_TRUE(IsStrictPrefix(streams[0], stalled)) << streams[0].size() << " bytes";
  EXPECT_TRUE(BytesEqual(streams[1], queued));
}

// SIGTERM while a job prints on a printer that goes on reading: the job
// completes, the queued job is not started but waits for the next start.
TEST_F(RestartTest, SigtermLetsThePrintingJobEndAndLeavesTheQueueForTheNextStart) {
  SocketPrinter device;
  const Bytes printing = RawDocument(kLongJob, 6);
  const Bytes queued = RawDocument(4096, 7);
  int printing_job = 0, queued_job = 0;
  {
    AppServer server(dir_, false);
    ASSERT_TRUE(PrintBehindAStalledJob(server, device, printing, queued, printing_job, queued_job));
    server.Signal(SIGTERM);
    std::this_thread::sleep_for(1s);
    device.Resume();
    ASSERT_TRUE(server.WaitForExit(kUnitStopTimeout - 5s)) << "the server still runs";
  }
  ASSERT_TRUE(device.WaitForStreams(1, 30s));
  EXPECT_EQ(device.Streams().size(), 1u) << "a queued job started during the shutdown";
  EXPECT_TRUE(BytesEqual(device.Streams()[0], printing));

  AppServer server(dir_, true);
  ASSERT_TRUE(server.running());
  ExpectCompleted(server.JobState("tk51", printing_job));
  ExpectCompleted(server.WaitForJob("tk51", queued_job, 60s));
  ASSERT_TRUE(device.WaitForStreams(2, 30s));
  EXPECT_TRUE(BytesEqual(device.Streams()[1], queued));
}

// SIGTERM while the job still waits for a printer that cannot be reached:
// nothing of it has been printed, so it is queued again and prints once the
// printer is there.
TEST_F(RestartTest, AJobStillWaitingForItsPrinterAtSigtermIsQueuedAgain) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const Bytes document = RawDocument(4096, 10);
  int job = 0;
  {
    AppServer server(dir_, false);
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.AddPrinter("tk51", "kestrel_tk51", "",
                                  "socket://127.0.0.1:" + std::to_string(port)));
    job = server.PrintJob("tk51", "waiting", document, kRawFormat);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(WaitForState(server, job, IPP_JSTATE_PROCESSING, 30s));
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitForExit(kUnitStopTimeout - 5s)) << "the server still runs";
  }

  SocketPrinter device(0, port);
  ASSERT_FALSE(device.Uri().empty());
  AppServer server(dir_, true);
  ASSERT_TRUE(server.running());
  ExpectCompleted(server.WaitForJob("tk51", job, 60s));
  ASSERT_TRUE(device.WaitForStreams(1, 30s));
  EXPECT_TRUE(BytesEqual(device.Streams()[0], document));
}

// A loopback port that takes no more connections: its one place in the
// queue of connections waiting to be accepted is taken and never accepted, so
// that the next connection's SYN goes unanswered, as for a printer that is
// switched off behind a router.
class DeafPort {
 public:
  DeafPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return;
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    port_ = ntohs(addr.sin_port);
  }
  ~DeafPort() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  DeafPort(const DeafPort&) = delete;
  DeafPort& operator=(const DeafPort&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
  int port_ = 0;
};

// SIGTERM while the job waits for a connection to a printer that does not
// answer: the server still ends well within the service's stop timeout.
TEST_F(RestartTest, SigtermWhileConnectingToAPrinterThatDoesNotAnswerEndsInTime) {
  DeafPort deaf;
  ASSERT_GT(deaf.port(), 0);
  AppServer server(dir_, true);
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51", "kestrel_tk51", "",
                                "socket://127.0.0.1:" + std::to_string(deaf.port())));
  ASSERT_GT(server.PrintJob("tk51", "unanswered", RawDocument(4096, 11), kRawFormat), 0);
  // PAPPL holds the printer while it connects: no request about it is
  // answered meanwhile, so the test only gives the job time to start.
  std::this_thread::sleep_for(1s);
  const auto start = Clock::now();
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForExit(kUnitStopTimeout - 5s)) << "the server still runs";
  std::printf("SIGTERM while connecting: the server ended after %.1f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());
}

// A cancelled job ends, and its connection with it, whatever the printer
// does; the next job prints whole on a new connection.
TEST(StalledPrinter, ACancelEndsTheJobAndItsConnectionAndTheNextJobPrints) {
  struct Case {
    const char* name;
    size_t rate;  // bytes a second the printer reads, 0: it stops reading
  };
  for (const Case& c : {Case{"a printer that never reads", 0}, Case{"1 KB/s", 1024}}) {
    SCOPED_TRACE(c.name);
    // A printer's own buffer is small: what the server still had queued
    // would otherwise reach it long after the cancel.
    SocketPrinter device(kPrinterBuffer);
    AppServer server;
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.AddPrinter("tk51", "kestrel_tk51", "", device.Uri()));
    if (c.rate == 0) device.PauseAfter(0);
    device.ReadAtMost(c.rate);
    const Bytes cancelled = RawDocument(kLongJob, 8);
    const int job = server.PrintJob("tk51", "cancelled", cancelled, kRawFormat);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(WaitForState(server, job, IPP_JSTATE_PROCESSING, 30s));
    // Long enough for the writes to fill the socket and wait for the printer.
    std::this_thread::sleep_for(1s);
    const auto cancelled_at = Clock::now();
    EXPECT_EQ(CancelJob(server, job), IPP_STATUS_OK);
    const auto end = server.WaitForJob("tk51", job, 15s);
    ASSERT_TRUE(end) << "the cancelled job did not end";
    EXPECT_EQ(end->state, IPP_JSTATE_CANCELED);
    const auto ended_at = Clock::now();
    if (c.rate == 0) device.Resume();
    // The connection ends instead of feeding the printer what was queued.
    ASSERT_TRUE(device.WaitForStreams(1, 15s)) << "the cancelled job's connection is still open";
    std::printf("%s: the job ended %.1f s after its cancel, its connection %.1f s after\n", c.name,
                std::chrono::duration<double>(ended_at - cancelled_at).count(),
                std::chrono::duration<double>(Clock::now() - cancelled_at).count());
    EXPECT_TRUE(IsStrictPrefix(device.Streams()[0], cancelled));

    const Bytes next = RawDocument(1024, 9);
    const int next_job = server.PrintJob("tk51", "next", next, kRawFormat);
    ExpectCompleted(server.WaitForJob("tk51", next_job, 30s));
    ASSERT_TRUE(device.WaitForStreams(2, 30s));
    EXPECT_TRUE(BytesEqual(device.Streams()[1], next));
  }
}

// Sends a Print-Job of PWG raster whose first `sent` bytes only go now; the
// server streams it to the printer as it comes. Finish sends the rest.
class PartlySentJob {
 public:
  PartlySentJob(const AppServer& server, const std::string& name, const Bytes& document,
                size_t sent)
      : http_(server.Connect()), document_(document), sent_(sent) {
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server.PrinterUri("tk51").c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "kestrel-test");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "image/pwg-raster");
    started_ = http_ != nullptr &&
               cupsSendRequest(http_, request, "/ipp/print/tk51", CUPS_LENGTH_VARIABLE) ==
                   HTTP_STATUS_CONTINUE &&
               Send(0, sent_);
    ippDelete(request);
  }
  ~PartlySentJob() {
    if (http_ != nullptr) httpClose(http_);
  }
  PartlySentJob(const PartlySentJob&) = delete;
  PartlySentJob& operator=(const PartlySentJob&) = delete;

  bool started() const { return started_; }
  // Sends the rest of the document and reads the answer.
  void Finish() {
    if (Send(sent_, document_.size())) ippDelete(cupsGetResponse(http_, "/ipp/print/tk51"));
  }

 private:
  bool Send(size_t from, size_t to) {
    return cupsWriteRequestData(http_, reinterpret_cast<const char*>(document_.data() + from),
                                to - from) == HTTP_STATUS_CONTINUE;
  }

  http_t* http_;
  const Bytes& document_;
  size_t sent_;
  bool started_ = false;
};

// Two pages of PWG raster; the first page's bytes end at `first_page`.
Bytes TwoPages(size_t& first_page) {
  PwgPage page{576, 400, std::vector<uint8_t>(576 * 400)};
  for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = static_cast<uint8_t>(i % 251);
  first_page = PwgRaster({page}).size();
  return PwgRaster({page, page});
}

bool WaitForFile(const std::string& path, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::error_code error;
  while (Clock::now() < deadline) {
    if (std::filesystem::file_size(path, error) > 0 && !error) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A file device writes <job-name>.prn.part and renames it to <job-name>.prn
// when the job completes: a cancelled job, or one cut short by a crash,
// never leaves its part under the final name.
TEST_F(RestartTest, AFileDeviceNamesOnlyACompletedJobsOutputAfterTheJob) {
  size_t first_page = 0;
  const Bytes document = TwoPages(first_page);
  int killed_job = 0;
  std::string device_dir;
  {
    AppServer server(dir_, false);
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.AddPrinter("tk51"));
    device_dir = server.DeviceDir("tk51");

    const int whole_job = server.PrintJob("tk51", "whole", document, "image/pwg-raster");
    ExpectCompleted(server.WaitForJob("tk51", whole_job));
    EXPECT_FALSE(server.DeviceOutput("tk51", "whole").empty());
    EXPECT_FALSE(std::filesystem::exists(device_dir + "/whole.prn.part"));

    // The first page printed, the second not yet sent: cancelled.
    {
      PartlySentJob job(server, "cancelled", document, first_page + 100);
      ASSERT_TRUE(job.started());
      ASSERT_TRUE(WaitForFile(device_dir + "/cancelled.prn.part", 30s));
      const int id = server.ProcessingJob("tk51");
      ASSERT_TRUE(WaitForState(server, id, IPP_JSTATE_PROCESSING, 30s));
      EXPECT_EQ(CancelJob(server, id), IPP_STATUS_OK);
      job.Finish();
      const auto end = server.WaitForJob("tk51", id, 30s);
      ASSERT_TRUE(end);
      EXPECT_EQ(end->state, IPP_JSTATE_CANCELED);
    }
    EXPECT_FALSE(std::filesystem::exists(device_dir + "/cancelled.prn"));
    EXPECT_TRUE(std::filesystem::exists(device_dir + "/cancelled.prn.part"));

    // The same, cut short by a crash.
    PartlySentJob job(server, "killed", document, first_page + 100);
    ASSERT_TRUE(job.started());
    ASSERT_TRUE(WaitForFile(device_dir + "/killed.prn.part", 30s));
    killed_job = server.ProcessingJob("tk51");
    ASSERT_TRUE(WaitForState(server, killed_job, IPP_JSTATE_PROCESSING, 30s));
    ASSERT_TRUE(StateListsJobs(server, {killed_job}, 30s));
    server.Kill();
  }
  EXPECT_FALSE(std::filesystem::exists(device_dir + "/killed.prn"));
  EXPECT_TRUE(std::filesystem::exists(device_dir + "/killed.prn.part"));

  AppServer server(dir_, true);
  ASSERT_TRUE(server.running());
  ExpectInterrupted(server.WaitForJob("tk51", killed_job, 30s));
  EXPECT_FALSE(std::filesystem::exists(device_dir + "/killed.prn"));
}

}  // namespace
}  // namespace kestrel::test
