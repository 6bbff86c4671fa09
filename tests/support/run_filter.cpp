/*
 * Runs the filter binary once per call and gathers what it left behind: exit status, printer
 * stream, status lines and log. The call description is turned into arguments and environment, the
 * stale log is deleted, the program runs to its end, and only then is the log parsed. The log path
 * is fixed at build time, so runs that overlap would share one log.
 */
#include "support/run_filter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/run_program.h"

namespace kestrel::test {

FilterRun RunFilter(const FilterCall& call) {
  std::vector<std::string> argv{"kestrel-test-queue"};
  if (call.args.empty()) {
    argv.insert(argv.end(), {"1", "tester", "test job", "1", call.options});
  } else {
    // Given arguments replace the whole list, including the queue name that takes the place of
    // argv[0], and options is then ignored.
    argv = call.args;
  }
  std::vector<std::string> extra;
  if (call.ppd && !call.ppd->empty()) extra.push_back("PPD=" + *call.ppd);
  for (const auto& [name, value] : call.env) extra.push_back(name + "=" + value);

  const std::string log_path = FilterLogPath();
  // Removing the previous log means the messages read afterwards belong to this run.
  std::remove(log_path.c_str());
  const ProgramRun program =
      RunProgram(KESTREL_FILTER_BINARY, argv, EnvironmentWith(extra, {"PPD"}), call.stdin_bytes);
  EXPECT_EQ(program.signal, 0) << "filter ended by signal " << program.signal;
  FilterRun run;
  run.exit_status = program.exit_status;
  run.out = program.out;
  run.err = program.err;
  run.log = ReadLog(log_path);
  return run;
}

FilterRun RunFilterOnRaster(const std::vector<uint8_t>& raster, const std::string& options,
                            std::optional<std::string> ppd) {
  FilterCall call;
  call.options = options;
  call.stdin_bytes = raster;
  call.ppd = std::move(ppd);
  return RunFilter(call);
}

std::string FilterLogPath() {
  const std::filesystem::path path = KESTREL_TEST_LOG_PATH;
  std::vector<std::filesystem::path> missing;
  // Climbs from the log's directory until one exists. If only /a exists for /a/b/c/log, missing
  // holds /a/b/c and then /a/b, hence the reversed loop below.
  for (std::filesystem::path dir = path.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    std::error_code error;
    if (std::filesystem::exists(dir, error)) break;
    missing.push_back(dir);
  }
  // Outermost first; another test program may make the same directory at
  // the same time.
  for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
    if (::mkdir(dir->c_str(), 0755) != 0 && errno != EEXIST) {
      ADD_FAILURE() << "cannot make " << *dir << ": " << std::strerror(errno);
      break;
    }
    ::chmod(dir->c_str(), 0755);  // whatever the umask
  }
  return path.string();
}

std::vector<std::string> ReadLog(const std::string& path) {
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> messages;
  std::string line;
  while (std::getline(file, line)) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF: " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_TRUE(std::regex_search(line, stamp)) << "line without time stamp: " << line;
    // The stamp takes 20 characters: 10 for the date, a space, 8 for the time and a space. A
    // shorter line is kept whole, its bad format having been recorded above.
    messages.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return messages;
}

}  // namespace kestrel::test
