// A job context for in-process tests: its log lines kept in memory, a cancel
// flag the test sets, and an allocation rule that records every request and
// refuses the ones the test names. It converts to the JobContext that the
// code under test takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/job_context.h"
#include "printer/output_sink.h"

namespace kestrel::test {

class TestJob {
 public:
  TestJob();
  TestJob(const TestJob&) = delete;
  TestJob& operator=(const TestJob&) = delete;

  operator const JobContext&() const { return context_; }
  const JobContext& context() const { return context_; }

  // Refuses every allocation of `kind`, or only the nth one of it (1: the
  // first); refuses nothing again after Refuse({}).
  void Refuse(BufferKind kind, int nth = 0);
  // Refuses the allocations for which `rule` is true.
  void RefuseWhen(std::function<bool(BufferKind kind, uint64_t bytes)> rule);
  void AllowAll() { rule_ = nullptr; }
  // Marks the job cancelled, as its front end would.
  void Cancel(bool cancelled = true) { cancelled_ = cancelled; }

  // The messages logged so far.
  const std::vector<std::string>& log() const { return log_; }
  // The byte counts asked for buffers of `kind`, in order, refused or not.
  std::vector<uint64_t> Requests(BufferKind kind) const;

 private:
  JobContext context_;
  std::vector<std::string> log_;
  std::atomic<bool> cancelled_{false};
  std::function<bool(BufferKind, uint64_t)> rule_;
  std::vector<std::pair<BufferKind, uint64_t>> requests_;
};

// A sink that keeps every write in `inner` and, at its nth write (1: the
// first, which it keeps), cancels `job`, or without one fails as a closed pipe
// does and drops every write after.
class StoppingSink final : public OutputSink {
 public:
  StoppingSink(size_t nth, TestJob* job) : nth_(nth), job_(job) {}
  void Write(const uint8_t* data, size_t size) override;
  void Flush() override {}
  bool Failed() const override { return failed_; }

  VectorSink inner;

 private:
  size_t nth_;
  TestJob* job_;
  bool failed_ = false;
};

}  // namespace kestrel::test
