// Random and damaged IPP requests against a running printer application
// (ipp_fuzz.h): the server must answer or refuse each one, and never crash,
// hang or stop answering. KESTREL_IPP_FUZZ_SECONDS sets how long a run lasts
// (a short while by default) and KESTREL_IPP_FUZZ_SEED where the sequence
// starts; a request that crashed or hung the server is written, with the
// server's log, to KESTREL_IPP_FUZZ_FINDINGS (a folder) when that is set.
#include "printer_app/ipp_fuzz.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "printer_app/app_server.h"

namespace kestrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long the server has to answer one request before it counts as hung;
// a job's document is read in full before the answer, and the sanitizer
// build is slow.
constexpr int kAnswerMs = 20000;

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

enum class Outcome { Answered, Closed, TimedOut };

// Whether `in` holds a whole HTTP response: its head and the body its
// Content-Length or chunked encoding announces.
bool WholeResponse(const std::string& in) {
  if (in.rfind("HTTP/1.", 0) != 0) return false;
  const size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = in.substr(0, head_end);
  for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
  const size_t length = head.find("content-length:");
  if (length != std::string::npos)
    return in.size() - head_end - 4 >= std::strtoul(head.c_str() + length + 15, nullptr, 10);
  if (head.find("chunked") != std::string::npos)
    return in.find("\r\n0\r\n\r\n", head_end) != std::string::npos;
  return true;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Sends `request` as an HTTP POST on a new connection and reads until the
// server answers with a status line and closes or finishes, closes without
// one, or takes longer than kAnswerMs.
Outcome Send(int port, const FuzzRequest& request) {
  Fd s{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s.fd < 0 || ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Outcome::Closed;
  std::string head = "POST " + request.resource +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: application/ipp\r\nConnection: close\r\n"
                     "Content-Length: " +
                     std::to_string(request.body.size()) + "\r\n\r\n";
  std::string out = head + std::string(request.body.begin(), request.body.end());
  const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  size_t sent = 0;
  std::string in;
  while (Clock::now() < deadline) {
    pollfd p{s.fd, short(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) < 0) return Outcome::Closed;
    if ((p.revents & POLLOUT) && sent < out.size()) {
      const ssize_t n = ::send(s.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0)
        sent = out.size();  // refused early: read what it says
      else
        sent += size_t(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
      if (n <= 0) return in.rfind("HTTP/1.", 0) == 0 ? Outcome::Answered : Outcome::Closed;
      in.append(buffer, size_t(n));
      if (WholeResponse(in)) return Outcome::Answered;
    }
  }
  return in.rfind("HTTP/1.", 0) == 0 ? Outcome::Answered : Outcome::TimedOut;
}

// Keeps what made the server fail, for a replay.
void KeepFinding(const FuzzRequest& request, const std::string& what, const std::string& log,
                 long seed, long index) {
  const char* dir = std::getenv("KESTREL_IPP_FUZZ_FINDINGS");
  if (dir == nullptr || *dir == '\0') return;
  const std::string base =
      std::string(dir) + "/" + what + "-" + std::to_string(seed) + "-" + std::to_string(index);
  std::ofstream(base + ".ipp", std::ios::binary)
      .write(reinterpret_cast<const char*>(request.body.data()), long(request.body.size()));
  std::ofstream(base + ".log") << request.resource << " " << request.operation << "\n" << log;
}

std::unique_ptr<AppServer> StartServer() {
  auto server = std::make_unique<AppServer>();
  if (!server->running() || !server->AddPrinter("fz")) return nullptr;
  return server;
}

TEST(IppFuzz, TheServerSurvivesRandomAndDamagedRequests) {
  const long seconds = EnvNumber("KESTREL_IPP_FUZZ_SECONDS", 15);
  const long seed = EnvNumber("KESTREL_IPP_FUZZ_SEED", long(::getpid()));
  auto server = StartServer();
  ASSERT_TRUE(server) << "the server did not start";
  IppFuzzer fuzzer(uint64_t(seed), server->port(), "fz");

  long requests = 0, answered = 0, crashes = 0, hangs = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end && crashes + hangs < 5) {
    const FuzzRequest request = fuzzer.Next();
    const Outcome outcome = Send(server->port(), request);
    ++requests;
    if (outcome == Outcome::Answered) {
      ++answered;
      continue;
    }
    const std::optional<int> status = server->ExitStatus();
    if (!status && outcome == Outcome::Closed) continue;  // refused without an answer: allowed
    const std::string what = status ? "crash" : "hang";
    ADD_FAILURE() << "request " << requests << " (" << request.operation << " to "
                  << request.resource << ", seed " << seed << ") " << what
                  << (status ? " with wait status " + std::to_string(*status) : "") << "\n"
                  << server->Log().substr(0, 20000);
    KeepFinding(request, what, server->Log(), seed, requests);
    ++(status ? crashes : hangs);
    if (!status) server->ExitStatus();  // the hung server is killed with the object
    server = StartServer();
    ASSERT_TRUE(server) << "the server did not start again";
    fuzzer = IppFuzzer(uint64_t(seed + requests), server->port(), "fz");
  }
  std::printf("ipp fuzz: seed %ld, %ld requests in %ld s, %ld answered, %ld crashes, %ld hangs\n",
              seed, requests, seconds, answered, crashes, hangs);
  EXPECT_EQ(crashes, 0);
  EXPECT_EQ(hangs, 0);
  EXPECT_GT(answered, requests / 2) << "most requests should get an answer";
}

}  // namespace
}  // namespace kestrel::test
