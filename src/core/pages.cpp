/*
 * Clears a newly allocated packed page, skipping the clear when the allocation failed so that
 * memset never receives null.
 */
#include "core/pages.h"

#include <cstring>

namespace kestrel {

BitPage BitPage::AllocateBlank(int32_t line_bytes, int32_t rows, BufferKind kind,
                               const JobContext& job) {
  BitPage page = Allocate(line_bytes, rows, kind, job);
  if (page) std::memset(page.data(), 0, page.bytes());
  return page;
}

}  // namespace kestrel
