#include "support/run_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "support/raster_fixture.h"

extern char** environ;

namespace kestrel::test {
namespace {

std::vector<std::string> Environment(const FilterCall& call) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "PPD" || call.env.count(name) != 0) continue;
    env.push_back(entry);
  }
  if (call.ppd && !call.ppd->empty()) env.push_back("PPD=" + *call.ppd);
  for (const auto& [name, value] : call.env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

FilterRun RunFilter(const FilterCall& call) {
  std::vector<std::string> argv{"kestrel-test-queue"};
  if (call.args.empty()) {
    argv.insert(argv.end(), {"1", "tester", "test job", "1", call.options});
  } else {
    argv = call.args;
  }
  std::vector<std::string> env = Environment(call);
  const std::string in_path = WriteFile("stdin", call.stdin_bytes);
  const std::string out_path = TempPath("stdout");
  const std::string err_path = TempPath("stderr");

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::remove(KESTREL_TEST_LOG_PATH);

  FilterRun run;
  pid_t pid = 0;
  auto args = Pointers(argv);
  auto envp = Pointers(env);
  const int spawned =
      posix_spawn(&pid, KESTREL_FILTER_BINARY, &files, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  EXPECT_EQ(spawned, 0) << "cannot start " << KESTREL_FILTER_BINARY;
  if (spawned != 0) return run;

  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "filter ended by signal " << WTERMSIG(status);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(out_path);
  const auto err = ReadFile(err_path);
  run.err.assign(err.begin(), err.end());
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
