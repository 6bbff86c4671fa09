#include "filter/page_memory.h"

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
  return refuse && refuse(kind, bytes);
}

}  // namespace kestrel
