// A cupsd of the test's own: it listens only on a local socket inside a
// sandbox and keeps its configuration, spool, cache, state and logs there, so
// that it never meets the system's scheduler.
#pragma once

#include <cups/ipp.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "cups/cups_sandbox.h"

namespace kestrel::test {

// The job id in lp's "request id is QUEUE-7 (1 file(s))"; 0 when there is
// none.
int LpJobId(const std::string& lp_output, const std::string& queue);

class PrivateCupsd {
 public:
  // Starts cupsd on `sandbox` and waits until it answers; see running().
  explicit PrivateCupsd(const CupsSandbox& sandbox);
  // Stops cupsd: SIGTERM, then SIGKILL when it has not ended within seconds.
  // Should the test process die first, the kernel sends cupsd SIGTERM.
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  bool running() const { return answering_; }
  // The environment that points the CUPS client programs at this cupsd.
  std::vector<std::string> ClientEnvironment() const { return {"CUPS_SERVER=" + socket_}; }
  // Waits until job `job_id` has ended (completed, canceled or aborted) or was
  // stopped; its last state, nothing when `timeout_seconds` ran out first.
  std::optional<ipp_jstate_t> WaitForJob(int job_id, int timeout_seconds) const;
  // Sends `request` (which it frees) to `resource`; the response, or null.
  ipp_t* Request(ipp_t* request, const std::string& resource) const;
  // The end of cupsd's error log, to explain a failure.
  std::string ErrorLogTail() const;

 private:
  bool Start(const CupsSandbox& sandbox);
  bool WaitUntilAnswering();

  std::string socket_;
  std::string error_log_;
  pid_t pid_ = -1;
  bool answering_ = false;
};

}  // namespace kestrel::test
