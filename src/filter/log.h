// The filter's diagnostic log: one file, emptied at the start of every run,
// one time-stamped line per message. It is the log sink of the filter's job.
#pragma once

#include <cstdio>
#include <string_view>

namespace kestrel {

struct LogFile {
  FILE* pLogFile = nullptr;
};

// Opens (creating or emptying) the log at `path`; a log it creates has mode
// 0640 less the umask. When it cannot be opened, logging does nothing. A null
// path keeps the log closed.
void InitLog(LogFile& log, const char* path);

// Appends "YYYY-MM-DD hh:mm:ss <message>\r\n" in local time and flushes it;
// nothing when the log is not open.
void AppendLogLine(LogFile& log, std::string_view message);

// Closes the log if it is open.
void CloseLog(LogFile& log);

}  // namespace kestrel
