/*
 * Routes a job context's callbacks into the TestJob that owns it, and stops output at a chosen
 * write. The callbacks hold `this`, so the TestJob must outlive every use of its context.
 */
#include "support/test_job.h"

namespace kestrel::test {

TestJob::TestJob() {
  context_.log = [this](std::string_view line) { log_.emplace_back(line); };
  context_.cancelled = [this] { return cancelled_.load(); };
  context_.refuse_allocation = [this](BufferKind kind, uint64_t bytes) {
    requests_.emplace_back(kind, bytes);
    return rule_ && rule_(kind, bytes);
  };
}

void TestJob::Refuse(BufferKind kind, int nth) {
  int seen = 0;
  // The count lives in the lambda and rises only for matching kinds: with nth 2 the first request
  // passes, the second is refused, the third passes.
  rule_ = [kind, nth, seen](BufferKind k, uint64_t) mutable {
    return k == kind && (nth == 0 || ++seen == nth);
  };
}

void TestJob::RefuseWhen(std::function<bool(BufferKind, uint64_t)> rule) {
  rule_ = std::move(rule);
}

std::vector<uint64_t> TestJob::Requests(BufferKind kind) const {
  std::vector<uint64_t> bytes;
  for (const auto& [k, b] : requests_)
    if (k == kind) bytes.push_back(b);
  return bytes;
}

void StoppingSink::Write(const uint8_t* data, size_t size) {
  if (failed_) return;
  inner.Write(data, size);
  if (inner.writes.size() != nth_) return;
  if (job_ != nullptr)
    job_->Cancel();
  else
    failed_ = true;
}

}  // namespace kestrel::test
