#include "core/page_memory.h"

#include <sys/mman.h>

#include <cstdint>

#include "core/job_context.h"

namespace kestrel {

bool AllocationRefused(const JobContext& job, BufferKind kind, uint64_t bytes) {
  return job.refuse_allocation && job.refuse_allocation(kind, bytes);
}

void AdviseHugePages(void* data, uint64_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // Only advice: where the kernel has no huge pages the buffer works the same.
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace kestrel
