// What a job's code needs from the front end that runs the job: where its log
// lines go, whether it has been cancelled, and which of its allocations a test
// refuses. The front end makes one context per job and hands it to every call
// for that job; the page code keeps nothing beyond it, so that jobs running on
// different threads never see each other's log, cancellation or refusals.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/page_memory.h"

namespace kestrel {

struct JobContext {
  // Receives every log line of the job: the message alone, without time
  // stamp or line end. Empty: the job logs nothing.
  std::function<void(std::string_view message)> log;

  // True once the job has been cancelled. Asked on the job's own thread
  // before every page, copy and band, so it must be cheap. Empty: never.
  std::function<bool()> cancelled;

  // Test seam: returning true makes that allocation of the job fail as if the
  // system had no memory. Empty: every allocation goes to the system.
  std::function<bool(BufferKind kind, uint64_t bytes)> refuse_allocation;

  bool Cancelled() const { return cancelled && cancelled(); }
};

// Formats one message printf-style and hands it to the job's log as one line;
// nothing when the job has no log.
void WriteLog(const JobContext& job, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kestrel
