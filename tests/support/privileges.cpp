/*
 * Finds out whether this process has the rights a test depends on and answers in text, where empty
 * means yes and anything else is the reason to print when skipping.
 */
#include "support/privileges.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::test {

std::string WhyNotRoot() {
  if (::geteuid() == 0) return "";
  return "needs root (runs as uid " + std::to_string(::geteuid()) + "); run the suite as root";
}

std::string WhyNoNetworkNamespace() {
  // Asked of the kernel by a child, which leaves this process where it is.
  const pid_t child = ::fork();
  // The exit status carries the answer: 0 for success, otherwise the errno of the failed call,
  // which the parent turns into words. Using _exit keeps the child from running the test program's
  // exit handlers or flushing its copied buffers.
  if (child == 0) ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : errno);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return "cannot ask whether a network namespace can be made";
  if (WEXITSTATUS(status) == 0) return "";
  return std::string("needs a network namespace of its own, which this user may not make (") +
         std::strerror(WEXITSTATUS(status)) + "); run the suite as root";
}

}  // namespace kestrel::test
