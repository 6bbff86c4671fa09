/*
 * Posts one request over a plain loopback socket and judges the reply by its HTTP framing, without
 * decoding the IPP inside. SendRaw writes and reads in a single poll loop, and after each read
 * WholeResponse examines everything received so far. Once that is whole, or the connection ends,
 * Answered strips the head and returns the rest as the body.
 */
#include "printer_app/raw_ipp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace kestrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Where the head of an HTTP response ends, if it has.
size_t HeadEnd(const std::string& in) {
  const size_t end = in.find("\r\n\r\n");
  // npos must pass through unchanged: adding 4 would wrap it to 3, a plausible offset.
  return end == std::string::npos ? end : end + 4;
}

// Whether `in` holds a whole HTTP response: its head and the body its
// Content-Length or chunked encoding announces.
bool WholeResponse(const std::string& in) {
  if (in.rfind("HTTP/1.", 0) != 0) return false;
  const size_t head_end = HeadEnd(in);
  if (head_end == std::string::npos) return false;
  std::string head = in.substr(0, head_end);
  // Header names are case-insensitive, so the search runs on a lower-case copy of the head; `in`
  // keeps its bytes.
  for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
  const size_t length = head.find("content-length:");
  if (length != std::string::npos)
    return in.size() - head_end >= std::strtoul(head.c_str() + length + 15, nullptr, 10);
  // The search starts two bytes early so that the head's last line break can precede the final
  // chunk of an empty body.
  if (head.find("chunked") != std::string::npos)
    return in.find("\r\n0\r\n\r\n", head_end - 2) != std::string::npos;
  return true;
}

// Closes the socket on every return path of SendRaw. A copy would close the same descriptor twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Also called when the connection ends early: bytes that don't start as HTTP give Closed, while a
// reply cut short counts as Answered with what came of its body.
RawAnswer Answered(const std::string& in) {
  if (in.rfind("HTTP/1.", 0) != 0) return {};
  const size_t head_end = HeadEnd(in);
  RawAnswer answer{RawOutcome::Answered, {}};
  if (head_end != std::string::npos) answer.body.assign(in.begin() + long(head_end), in.end());
  return answer;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, RawOutcome outcome) {
  switch (outcome) {
    case RawOutcome::Answered: return out << "answered";
    case RawOutcome::Closed: return out << "closed without an answer";
    case RawOutcome::TimedOut: return out << "no whole answer in time";
  }
  return out;
}

RawAnswer SendRaw(int port, const RawRequest& request, int timeout_ms) {
  Fd s{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket or connect returns the default answer, Closed.
  if (s.fd < 0 || ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  std::string head = "POST " + request.resource +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: application/ipp\r\nConnection: close\r\n"
                     "Content-Length: " +
                     std::to_string(request.body.size()) + "\r\n\r\n";
  std::string out = head + std::string(request.body.begin(), request.body.end());
  // The clock starts after the connection is made, so connecting is not counted.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t sent = 0;
  std::string in;
  while (Clock::now() < deadline) {
    // POLLOUT is asked for only while bytes remain; an idle socket is usually writable, and poll
    // would return at once, again and again.
    pollfd p{s.fd, short(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) < 0) return {};
    if ((p.revents & POLLOUT) && sent < out.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the test process.
      const ssize_t n = ::send(s.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0)
        sent = out.size();  // refused early: read what it says
      else
        sent += size_t(n);
    }
    // A hangup or error goes through recv too, so buffered reply bytes are read before the end
    // shows as n <= 0.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
      if (n <= 0) return Answered(in);
      in.append(buffer, size_t(n));
      if (WholeResponse(in)) return Answered(in);
    }
  }
  // No answer, or one that has not come whole.
  return {RawOutcome::TimedOut, {}};
}

}  // namespace kestrel::test
