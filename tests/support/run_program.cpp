/*
 * Starts child programs in two ways: run to completion with input and output in files, or left
 * running as a server until stopped. Both take an explicit argument list and environment, turned
 * into the null-terminated pointer arrays that exec needs. A server's pid must later be passed to
 * the stop function, which also reaps it.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "support/raster_fixture.h"

extern char** environ;

namespace kestrel::test {
namespace {

// Without an equals sign find returns npos, and the whole entry counts as the name.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The result points into the given strings, so they must outlive it and stay unmodified. Callers
// pass local copies because exec takes pointers to non-const characters.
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
  // Names being set are also dropped from the inherited entries, so each new value replaces the
  // old one instead of standing beside it as a duplicate.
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
  // Files stand in for pipes, so a child that writes much output before reading its input cannot
  // block against this process.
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
    // The two fields tell the endings apart: a normal exit gives its code and signal 0, while
    // death by a signal gives -1 and the signal number.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = ReadFile(out_path);
    const std::vector<uint8_t> err = ReadFile(err_path);
    run.err.assign(err.begin(), err.end());
  }
  for (const auto& p : {in_path, out_path, err_path}) std::remove(p.c_str());
  return run;
}

pid_t StartServer(const std::string& path, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, const std::string& output, bool append) {
  // Everything the child needs is made before the fork: it only calls what
  // is safe between fork and exec.
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  auto arg_pointers = Pointers(args);
  auto env_pointers = Pointers(environment);
  const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  // Taken before the fork so that the child can compare it with its current parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before the death signal was armed, that signal would never come. A
    // changed parent pid reveals this, and the child leaves instead of running on as an orphan.
    if (::getppid() != parent) ::_exit(127);
    const int fd = ::open(output.c_str(), flags, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::execve(path.c_str(), arg_pointers.data(), env_pointers.data());
    ::_exit(127);
  }
  // A failed fork returns -1 here, while a failed exec still returns a valid pid whose process
  // exits with 127, so callers learn of it only by waiting or by trying the server.
  return pid;
}

bool StopServer(pid_t pid, std::chrono::milliseconds timeout, int& status) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  status = 0;
  // waitpid returns 0 while the child still runs, so the loop ends once the child has been reaped
  // and status holds its raw wait status.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // False means the server outlived the timeout and was killed. It has been reaped in this
      // case too, so no zombie remains.
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kestrel::test
