// Random and damaged IPP requests against a running printer application
// (ipp_fuzz.h): the server must answer or refuse each one, and never crash,
// hang, stop answering or have a sanitizer report a fault, even one it
// survives.
//
//   KESTREL_IPP_FUZZ_SECONDS   how long a run lasts (a short while by default)
//   KESTREL_IPP_FUZZ_SEED      where the sequence starts
//   KESTREL_IPP_FUZZ_FINDINGS  a folder: what made the server fail is kept
//                              there, the last request (.ipp), the requests
//                              before it (.seq: jobs run on threads of their
//                              own, so the last request is not always the one
//                              to blame) and the server's log (.log)
//   KESTREL_IPP_FUZZ_REPLAY    a .seq file: its requests are sent instead
#include "printer_app/ipp_fuzz.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "printer_app/app_server.h"
#include "printer_app/raw_ipp.h"

namespace kestrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long the server has to answer one request before it counts as hung;
// a job's document is read in full before the answer, and the sanitizer
// build is slow.
constexpr int kAnswerMs = 20000;
// How many of the requests before a failure are kept with it.
constexpr size_t kKeptRequests = 64;

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

// The reports of the sanitizers (and of an uncaught exception) in what the
// server wrote.
long SanitizerReports(const std::string& output) {
  static constexpr std::array kMarks = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                        "runtime error:", "WARNING: ThreadSanitizer",
                                        "terminate called"};
  long reports = 0;
  for (const char* mark : kMarks)
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
      ++reports;
  return reports;
}

// Keeps what made the server fail, for a replay.
void KeepFinding(const std::deque<RawRequest>& requests, const std::string& what,
                 const std::string& log, long seed, long index) {
  const char* dir = std::getenv("KESTREL_IPP_FUZZ_FINDINGS");
  if (dir == nullptr || *dir == '\0' || requests.empty()) return;
  const std::string base =
      std::string(dir) + "/" + what + "-" + std::to_string(seed) + "-" + std::to_string(index);
  const RawRequest& last = requests.back();
  std::ofstream(base + ".ipp", std::ios::binary)
      .write(reinterpret_cast<const char*>(last.body.data()), long(last.body.size()));
  const Bytes sequence = WriteRequests(requests);
  std::ofstream(base + ".seq", std::ios::binary)
      .write(reinterpret_cast<const char*>(sequence.data()), long(sequence.size()));
  std::ofstream(base + ".log") << last.resource << " " << last.operation << "\n" << log;
}

std::unique_ptr<AppServer> StartServer() {
  auto server = std::make_unique<AppServer>();
  if (!server->running() || !server->AddPrinter("fz")) return nullptr;
  return server;
}

// The requests of KESTREL_IPP_FUZZ_REPLAY's file, if it is set.
std::optional<std::vector<RawRequest>> ReplayRequests() {
  const char* path = std::getenv("KESTREL_IPP_FUZZ_REPLAY");
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto requests = ReadRequests(bytes);
  if (!requests) ADD_FAILURE() << path << " is not a file of requests";
  return requests ? requests : std::vector<RawRequest>{};
}

// Resumes the printer and cancels every job; whether they have all ended
// within kAnswerMs.
bool CancelAllJobs(const AppServer& server) {
  ippDelete(server.Request(IPP_OP_RESUME_PRINTER, "fz"));
  ippDelete(server.Request(IPP_OP_CANCEL_JOBS, "fz"));
  const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  while (Clock::now() < deadline) {
    ipp_t* response = server.Request(IPP_OP_GET_JOBS, "fz", [](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    });
    const bool none =
        response != nullptr && ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) == nullptr;
    ippDelete(response);
    if (none) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Processor time of the children that have ended: the servers (with their
// renderers) and the sub-commands that added their printers.
double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(IppFuzz, TheServerSurvivesRandomAndDamagedRequests) {
  const long seconds = EnvNumber("KESTREL_IPP_FUZZ_SECONDS", 15);
  const long seed = EnvNumber("KESTREL_IPP_FUZZ_SEED", long(::getpid()));
  const std::optional<std::vector<RawRequest>> replay = ReplayRequests();
  auto server = StartServer();
  ASSERT_TRUE(server) << "the server did not start";
  IppFuzzer fuzzer(uint64_t(seed), server->port(), "fz");

  long requests = 0, answered = 0, crashes = 0, hangs = 0, reports = 0;
  std::deque<RawRequest> recent;
  // Ends the server that failed or reported, keeps the finding and starts
  // another.
  const auto finding = [&](const std::string& what, const std::string& detail) {
    const std::string last =
        recent.empty() ? "none" : recent.back().operation + " to " + recent.back().resource;
    const std::string log = server->Log();
    ADD_FAILURE() << what << detail << " after request " << requests << " (" << last << ", seed "
                  << seed << ")\n"
                  << "the end of the server's log and output:\n"
                  << log.substr(log.size() > 12000 ? log.size() - 12000 : 0);
    KeepFinding(recent, what, log, seed, requests);
    server = StartServer();
    fuzzer = IppFuzzer(uint64_t(seed + requests), server ? server->port() : 0, "fz");
    recent.clear();
  };
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while ((replay ? size_t(requests) < replay->size() : Clock::now() < end) &&
         crashes + hangs + reports < 5) {
    recent.push_back(replay ? (*replay)[size_t(requests)] : fuzzer.Next());
    if (recent.size() > kKeptRequests) recent.pop_front();
    const RawAnswer answer = SendRaw(server->port(), recent.back(), kAnswerMs);
    ++requests;
    if (answer.outcome == RawOutcome::Answered) {
      ++answered;
      fuzzer.Learn(answer.body);
      continue;
    }
    const std::optional<int> status = server->ExitStatus();
    if (!status && answer.outcome == RawOutcome::Closed) continue;  // refused without an answer
    reports += SanitizerReports(server->Output());
    ++(status ? crashes : hangs);
    // A hung server is killed with the object.
    finding(status ? "crash" : "hang",
            status ? " with wait status " + std::to_string(*status) : "");
    ASSERT_TRUE(server) << "the server did not start again";
  }
  // Every job must end once cancelled: the server waits for its jobs when
  // it is stopped.
  if (!CancelAllJobs(*server)) {
    ++hangs;
    finding("stuck-job", ": a job did not end when cancelled");
  }
  // Faults the server survived: reported, but not fatal to it.
  if (const long survived = SanitizerReports(server->Output()); survived > 0) {
    reports += survived;
    finding("report", "");
  }
  server.reset();
  std::printf(
      "ipp fuzz: seed %ld, %ld requests in %ld s, %ld answered, %ld crashes, %ld hangs, "
      "%ld sanitizer reports, %.1f s of server processor time\n",
      seed, requests, seconds, answered, crashes, hangs, reports, ChildrenCpuSeconds());
  EXPECT_EQ(crashes, 0);
  EXPECT_EQ(hangs, 0);
  EXPECT_EQ(reports, 0);
  EXPECT_GT(answered, requests / 2) << "most requests should get an answer";
}

}  // namespace
}  // namespace kestrel::test
