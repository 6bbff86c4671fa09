/*
 * Runs a cupsd for a test and talks to it over its local socket. The constructor writes the
 * configuration, starts the server and polls the socket until a connection succeeds; running()
 * reports the outcome. WaitForJob and Request each open a connection of their own and close it
 * before returning. The destructor goes by pid_, which is positive only while there is a child to
 * stop.
 */
#include "cups/private_cupsd.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace kestrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// Only the sandbox's socket, no network port, no browsing; every operation is
// open to every local client, and a failing filter aborts its job at once
// rather than stopping the queue.
std::string CupsdConf(const std::string& socket) {
  return "Listen " + socket +
         "\n"
         "LogLevel debug\n"
         "MaxLogSize 0\n"
         "Browsing No\n"
         "BrowseLocalProtocols none\n"
         "WebInterface No\n"
         "DefaultAuthType None\n"
         "ErrorPolicy abort-job\n"
         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n"
         "</Policy>\n";
}

// Waits at most 1000 ms and returns null on failure; the caller closes the connection. The host is
// a socket path, so the port is 0.
http_t* Connect(const std::string& socket) {
  return httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 1000,
                      nullptr);
}

// Relies on the numeric order of the IPP job states: canceled is 7, aborted 8 and completed 9,
// while stopped is 6 and named by itself.
bool Ended(ipp_jstate_t state) {
  return state == IPP_JSTATE_STOPPED || state >= IPP_JSTATE_CANCELED;
}

}  // namespace

int LpJobId(const std::string& lp_output, const std::string& queue) {
  // The queue name becomes part of the pattern, so it must hold no characters special to a regex.
  const std::regex id("request id is " + queue + "-([0-9]+)");
  std::smatch match;
  return std::regex_search(lp_output, match, id) ? std::stoi(match[1]) : 0;
}

PrivateCupsd::PrivateCupsd(const CupsSandbox& sandbox)
    : socket_(sandbox.Path("cups.sock")), error_log_(sandbox.Path("log/error_log")) {
  // The order matters: a sandbox that is not ready starts nothing, and polling needs the pid that
  // Start sets.
  answering_ = sandbox.ready() && Start(sandbox) && WaitUntilAnswering();
}

PrivateCupsd::~PrivateCupsd() {
  int status = 0;
  if (pid_ > 0) StopServer(pid_, kStopTimeout, status);
}

bool PrivateCupsd::Start(const CupsSandbox& sandbox) {
  const std::string conf_path = sandbox.Path("root/cupsd.conf");
  // The temporary stream closes at the end of this statement, so the file is complete before cupsd
  // reads it.
  std::ofstream(conf_path) << CupsdConf(socket_);
  const std::string files_path = sandbox.cups_files_conf();
  pid_ = StartServer(KESTREL_CUPSD, {"cupsd", "-f", "-c", conf_path, "-s", files_path},
                     EnvironmentWith({}), sandbox.Path("log/cupsd.out"), false);
  EXPECT_GT(pid_, 0) << "cannot fork for cupsd";
  return pid_ > 0;
}

bool PrivateCupsd::WaitUntilAnswering() {
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    int status = 0;
    // Without WNOHANG this would block for as long as cupsd lives. A match also reaps the child,
    // so pid_ is reset to keep the destructor from stopping a process that is gone.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "cupsd ended at its start:\n" << ErrorLogTail();
      return false;
    }
    if (http_t* http = Connect(socket_)) {
      httpClose(http);
      return true;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ADD_FAILURE() << "cupsd did not answer on " << socket_ << ":\n" << ErrorLogTail();
  return false;
}

std::optional<ipp_jstate_t> PrivateCupsd::WaitForJob(int job_id, int timeout_seconds) const {
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  http_t* http = Connect(socket_);
  std::optional<ipp_jstate_t> state;
  while (http != nullptr && Clock::now() < deadline) {
    cups_job_t* jobs = nullptr;
    // Asks for all jobs because a finished one is no longer among the active ones. A failed query
    // returns -1, which skips the loop and keeps the last state seen.
    const int count = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
      if (jobs[i].id == job_id) state = jobs[i].state;
    cupsFreeJobs(count, jobs);
    if (state && Ended(*state)) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  if (http != nullptr) httpClose(http);
  // A job still pending or processing at the deadline counts as no answer.
  if (state && !Ended(*state)) state.reset();
  return state;
}

ipp_t* PrivateCupsd::Request(ipp_t* request, const std::string& resource) const {
  http_t* http = Connect(socket_);
  if (http == nullptr) {
    // cupsDoRequest frees the request it sends; on this path nothing is sent, so it is freed here.
    ippDelete(request);
    return nullptr;
  }
  ipp_t* response = cupsDoRequest(http, request, resource.c_str());
  httpClose(http);
  return response;
}

std::string PrivateCupsd::ErrorLogTail() const {
  // The lines about jobs, errors and warnings; the requests of the polling
  // clients would hide them.
  constexpr size_t kTail = 8000;
  std::ifstream log(error_log_);
  std::string lines, line;
  while (std::getline(log, line))
    if (line.find("[Job ") != std::string::npos || line.starts_with("E ") || line.starts_with("W "))
      lines += line + "\n";
  // Cuts by bytes after filtering, so a long log may begin in the middle of a line.
  return lines.size() > kTail ? lines.substr(lines.size() - kTail) : lines;
}

}  // namespace kestrel::test
