// Runs the real kestrelfilter program as CUPS would, and reads its log.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

struct FilterRun {
  int exit_status = -1;
  std::vector<uint8_t> out;      // the printer stream
  std::string err;               // status lines
  std::vector<std::string> log;  // log messages, time stamps checked and removed
};

struct FilterCall {
  // The filter arguments after the program: printer, job-id, user, title,
  // copies, options[, file]. Empty means the usual six with `options`.
  std::vector<std::string> args;
  std::string options;
  std::vector<uint8_t> stdin_bytes;
  std::optional<std::string> ppd;  // the PPD environment variable; unset if empty
  std::map<std::string, std::string> env;
};

FilterRun RunFilter(const FilterCall& call);
// The usual case: raster on standard input, six arguments.
FilterRun RunFilterOnRaster(const std::vector<uint8_t>& raster, const std::string& options = "",
                            std::optional<std::string> ppd = std::nullopt);

// The filter's log file, the build's KESTREL_LOG_PATH, with the directories
// above it made (mode 0755) when they are missing, so that a filter run as lp
// under a cupsd started as root reaches it.
std::string FilterLogPath();

// The messages of the log at `path`, each line's time stamp and "\r\n" checked
// and removed.
std::vector<std::string> ReadLog(const std::string& path);

}  // namespace kestrel::test
