// The filter's diagnostic log: one file, emptied at the start of every run,
// one time-stamped line per message.
#pragma once

namespace kestrel {

// Opens (creating or emptying) the log at `path`; a log it creates has mode
// 0640 less the umask. When it cannot be opened, logging does nothing. A null
// path keeps the log closed.
void InitLog(const char* path);

// Appends "YYYY-MM-DD hh:mm:ss <message>\r\n" in local time and flushes it.
// Returns the length of the message alone, or -1 when the log is not open.
int WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Closes the log if it is open.
void CloseLog();

}  // namespace kestrel
