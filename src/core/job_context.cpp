#include "core/job_context.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kestrel {

void WriteLog(const JobContext& job, const char* format, ...) {
  if (!job.log) return;
  // Most messages fit the stack buffer; a longer one (an argument of any
  // length) is formatted again into one of its own size.
  char text[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof text) {
    job.log(std::string_view(text, static_cast<size_t>(length)));
    return;
  }
  std::string long_text(static_cast<size_t>(length) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(long_text.data(), long_text.size(), format, args);
  va_end(args);
  job.log(std::string_view(long_text.data(), static_cast<size_t>(length)));
}

}  // namespace kestrel
