// Every buffer of the page pipeline is allocated here: the sizes are checked
// in 64 bits against the page bound, and a test can make any kind of buffer
// fail for one job, so that each failure path stays a normal, tested path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace kestrel {

struct JobContext;

// The largest page picture the filter takes on, in pixels (and so in bytes of
// the grey picture). 2^28 pixels is a 104 mm label 322 m long, far beyond any
// real job, and keeps every pixel index and product of two page sizes within
// signed 32-bit and 64-bit arithmetic respectively.
inline constexpr uint64_t kMaxPagePixels = uint64_t{1} << 28;

// What a buffer is for; tests pick the allocation to fail by it.
enum class BufferKind {
  GrayPage,   // the whole grey picture of a page
  GrayBlock,  // the rows of a page converted block by block as they are read
  BitPage,    // the packed page
  RotateCopy,
  TrimCopy,
  ResizeCopy,
  CentreCopy,
  WidenedPage,
  OffsetCopy,
  DiffusionState,
};

// Whether the job's test seam refuses this allocation.
bool AllocationRefused(const JobContext& job, BufferKind kind, uint64_t bytes);

// Returns `count` elements of T (uninitialised), or null when the memory is
// not to be had: more than kMaxPagePixels elements, refused by the job's test
// seam, or refused by the system. A count of 0 gives a valid, empty buffer.
template <typename T>
std::unique_ptr<T[]> AllocatePage(BufferKind kind, uint64_t count, const JobContext& job);

// Asks the kernel to back the whole 2 MiB stretches of a large buffer with
// huge pages: a page-sized buffer is touched once from end to end, and with
// 4 KiB pages that first touch costs as much as reading the raster.
void AdviseHugePages(void* data, uint64_t bytes);

template <typename T>
std::unique_ptr<T[]> AllocatePage(BufferKind kind, uint64_t count, const JobContext& job) {
  if (count > kMaxPagePixels) return nullptr;
  const uint64_t bytes = count * sizeof(T);
  if (AllocationRefused(job, kind, bytes)) return nullptr;
  std::unique_ptr<T[]> buffer(new (std::nothrow) T[static_cast<size_t>(count)]);
  if (buffer) AdviseHugePages(buffer.get(), bytes);
  return buffer;
}

}  // namespace kestrel
