/*
 * Turns SIGTERM into a flag that the job polls through JobCancelled.
 */
#include "filter/cancel.h"

#include <csignal>

namespace kestrel {
namespace {

// Of a type that a signal handler may write; nothing resets it.
volatile std::sig_atomic_t cancelled = 0;

void OnTerm(int) { cancelled = 1; }

}  // namespace

void InstallCancelHandler() {
  struct sigaction action{};
  action.sa_handler = OnTerm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

bool JobCancelled() { return cancelled != 0; }

}  // namespace kestrel
