// An IPP request sent as it is, bytes over HTTP on a connection of its own,
// for requests that libcups would not encode or would not wait for: the
// answer must come whole within a time, or it counts as not come.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kestrel::test {

// What one request is sent to: the resource path and the message body
// (encoded IPP, then the document, if any).
struct RawRequest {
  std::string resource;
  std::vector<uint8_t> body;
  std::string operation;  // its name, for reports
};

enum class RawOutcome {
  Answered,  // an HTTP response, whole
  Closed,    // the connection ended without one
  TimedOut,  // no whole response in time
};

std::ostream& operator<<(std::ostream& out, RawOutcome outcome);

struct RawAnswer {
  RawOutcome outcome = RawOutcome::Closed;
  std::vector<uint8_t> body;  // the response's body: the IPP answer
};

// POSTs `request` to the server at `port` on the loopback address and reads
// until its answer is whole, the server closes the connection, or
// `timeout_ms` have passed.
RawAnswer SendRaw(int port, const RawRequest& request, int timeout_ms);

}  // namespace kestrel::test
