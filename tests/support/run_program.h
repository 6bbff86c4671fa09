// Runs a program of the build or of the system as a test's child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::test {

struct ProgramRun {
  int exit_status = -1;  // -1 when the program could not start or died by a signal
  int signal = 0;        // the signal that ended it, 0 when it exited
  std::vector<uint8_t> out;
  std::string err;
};

// This process's environment with `extra` ("NAME=value") replacing or adding
// variables, and the variables named in `removed` left out.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra,
                                         const std::vector<std::string>& removed = {});

// Runs the program at `path` with `argv` (its argv[0] included) and `env`,
// `input` on standard input, and waits for it.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, const std::vector<uint8_t>& input = {});

// Starts the program at `path` with `argv` and `env` as a server of the
// test's, which gets SIGTERM should the test process die first: its standard
// output and error go to `output`, emptied first unless `append`. Its pid, or
// -1 when it could not be started.
pid_t StartServer(const std::string& path, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, const std::string& output, bool append);

// Stops a server: SIGTERM, then SIGKILL when it has not ended within
// `timeout`. Its wait status goes to `status`; false when it took SIGKILL.
bool StopServer(pid_t pid, std::chrono::milliseconds timeout, int& status);

}  // namespace kestrel::test
