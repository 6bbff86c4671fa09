// Runs a program of the build or of the system as a test's child process.
#pragma once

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

}  // namespace kestrel::test
