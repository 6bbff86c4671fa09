#include "filter/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace kestrel {
namespace {

FILE* pLogFile = nullptr;

}  // namespace

void InitLog(const char* path) {
  CloseLog();
  if (path == nullptr) return;
  // As fopen's "w+" (created or emptied, read and write), but a log the
  // filter creates is readable by its owner and group only: it holds user
  // names, job titles and options.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return;
  pLogFile = ::fdopen(fd, "w+");
  if (pLogFile == nullptr) ::close(fd);
}

int WriteLog(const char* format, ...) {
  if (pLogFile == nullptr) return -1;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::fprintf(pLogFile, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  va_list args;
  va_start(args, format);
  const int length = std::vfprintf(pLogFile, format, args);
  va_end(args);
  std::fputs("\r\n", pLogFile);
  std::fflush(pLogFile);
  return length;
}

void CloseLog() {
  if (pLogFile != nullptr) std::fclose(pLogFile);
  pLogFile = nullptr;
}

}  // namespace kestrel
