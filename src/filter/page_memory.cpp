/*
 * Keeps one program-wide hook that can veto a buffer by kind and size, and advises the kernel to
 * use huge pages for large buffers.
 */
#include "filter/page_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace kestrel {
namespace {

std::function<bool(BufferKind, uint64_t)>& Refusal() {
  static std::function<bool(BufferKind, uint64_t)> refusal;
  return refusal;
}

}  // namespace

void SetAllocationRefusal(std::function<bool(BufferKind, uint64_t)> refuse) {
  Refusal() = std::move(refuse);
}

bool AllocationRefused(BufferKind kind, uint64_t bytes) {
  const auto& refuse = Refusal();
  // An empty hook refuses nothing; calling it without this test would throw.
  return refuse && refuse(kind, bytes);
}

void AdviseHugePages(void* data, uint64_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  // Rounds inward, so memory outside the buffer gets no advice: 4 MiB starting at 3 MiB gives 4 to
  // 6 MiB.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // Only advice: where the kernel has no huge pages the buffer works the same.
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace kestrel
