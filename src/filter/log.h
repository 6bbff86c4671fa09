// The filter's diagnostic log: one file, emptied at the start of every run,
// one time-stamped line per message. It is the log sink of the filter's job.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

namespace kestrel {

struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The log's stream, null while the log is not open; it closes when the
// LogFile goes away.
struct LogFile {
  std::unique_ptr<FILE, CloseFile> pLogFile;
};

// Opens (creating or emptying) the log at `path`; a log it creates has mode
// 0640 less the umask. When it cannot be opened, logging does nothing. A null
// path keeps the log closed.
void InitLog(LogFile& log, const char* path);

// Appends "YYYY-MM-DD hh:mm:ss <message>\r\n" in local time and flushes it;
// nothing when the log is not open.
void AppendLogLine(LogFile& log, std::string_view message);

// Closes the log now if it is open.
void CloseLog(LogFile& log);

}  // namespace kestrel
