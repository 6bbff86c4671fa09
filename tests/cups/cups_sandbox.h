// A private CUPS tree for tests that run the real CUPS programs: nothing of it
// is installed into the system, and the system's own cupsd is left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace kestrel::test {

using CommandResult = ProgramRun;

// Runs the program at `argv[0]` with `env` ("NAME=value") laid over this
// process's environment, and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {});

// A fresh temporary directory holding a ServerBin made of the freshly built
// kestrelfilter beside links to every program of the system's ServerBin, the
// spool, cache, state and log directories cupsd needs, and a cups-files.conf
// naming them all. The tree is removed with the sandbox.
class CupsSandbox {
 public:
  CupsSandbox();
  ~CupsSandbox();
  CupsSandbox(const CupsSandbox&) = delete;
  CupsSandbox& operator=(const CupsSandbox&) = delete;

  // False when the tree could not be made; the reason went to the test's log.
  bool ready() const { return ready_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string cups_files_conf() const { return Path("root/cups-files.conf"); }

 private:
  bool Build();

  std::string dir_;
  bool ready_ = false;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace kestrel::test
