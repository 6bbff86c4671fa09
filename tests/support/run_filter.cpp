#include "support/run_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "support/run_program.h"

namespace kestrel::test {

FilterRun RunFilter(const FilterCall& call) {
  std::vector<std::string> argv{"kestrel-test-queue"};
  if (call.args.empty()) {
    argv.insert(argv.end(), {"1", "tester", "test job", "1", call.options});
  } else {
    argv = call.args;
  }
  std::vector<std::string> extra;
  if (call.ppd && !call.ppd->empty()) extra.push_back("PPD=" + *call.ppd);
  for (const auto& [name, value] : call.env) extra.push_back(name + "=" + value);

  std::remove(KESTREL_TEST_LOG_PATH);
  const ProgramRun program =
      RunProgram(KESTREL_FILTER_BINARY, argv, EnvironmentWith(extra, {"PPD"}), call.stdin_bytes);
  EXPECT_EQ(program.signal, 0) << "filter ended by signal " << program.signal;
  FilterRun run;
  run.exit_status = program.exit_status;
  run.out = program.out;
  run.err = program.err;
  run.log = ReadLog(KESTREL_TEST_LOG_PATH);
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

std::vector<std::string> ReadLog(const std::string& path) {
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> messages;
  std::string line;
  while (std::getline(file, line)) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF: " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_TRUE(std::regex_search(line, stamp)) << "line without time stamp: " << line;
    messages.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return messages;
}

}  // namespace kestrel::test
