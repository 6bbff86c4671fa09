#include "filter/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace kestrel {

void InitLog(LogFile& log, const char* path) {
  CloseLog(log);
  if (path == nullptr) return;
  // As fopen's "w+" (created or emptied, read and write), but a log the
  // filter creates is readable by its owner and group only: it holds user
  // names, job titles and options.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return;
  log.pLogFile.reset(::fdopen(fd, "w+"));
  if (log.pLogFile == nullptr) ::close(fd);
}

void AppendLogLine(LogFile& log, std::string_view message) {
  FILE* file = log.pLogFile.get();
  if (file == nullptr) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::fprintf(file, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::fwrite(message.data(), 1, message.size(), file);
  std::fputs("\r\n", file);
  std::fflush(file);
}

void CloseLog(LogFile& log) { log.pLogFile.reset(); }

}  // namespace kestrel
