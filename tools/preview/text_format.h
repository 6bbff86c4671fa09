// printf-style formatting into a std::string, for the preview's messages.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kestrel::preview {

// Formats like printf; the result has whatever length the text needs.
[[gnu::format(printf, 1, 2)]] inline std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
  }
  va_end(again);
  return text;
}

}  // namespace kestrel::preview
