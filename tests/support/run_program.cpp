#include "support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "support/raster_fixture.h"

extern char** environ;

namespace kestrel::test {
namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra,
                                         const std::vector<std::string>& removed) {
  std::vector<std::string> dropped = removed;
  for (const std::string& entry : extra) dropped.push_back(NameOf(entry));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::find(dropped.begin(), dropped.end(), NameOf(*e)) == dropped.end()) env.push_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, const std::vector<uint8_t>& input) {
  const std::string in_path = WriteFile("stdin", input);
  const std::string out_path = TempPath("stdout");
  const std::string err_path = TempPath("stderr");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  auto arg_pointers = Pointers(args);
  auto env_pointers = Pointers(environment);

  ProgramRun run;
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, path.c_str(), &files, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&files);
  EXPECT_EQ(spawned, 0) << "cannot start " << path;
  if (spawned == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = ReadFile(out_path);
    const std::vector<uint8_t> err = ReadFile(err_path);
    run.err.assign(err.begin(), err.end());
  }
  for (const auto& p : {in_path, out_path, err_path}) std::remove(p.c_str());
  return run;
}

}  // namespace kestrel::test
