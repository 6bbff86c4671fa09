// kestrelfilter: the CUPS filter for the QRVN TK51 receipt and label printer.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "filter/cancel.h"
#include "filter/page_loop.h"
#include "printer/output_sink.h"

int main(int argc, char* argv[]) {
  kestrel::InstallCancelHandler();
  // A printer that goes away (the backend ends) is a failed write, reported
  // once and ended cleanly, not a death by signal in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  kestrel::FdSink printer(STDOUT_FILENO);
  return kestrel::filter_main(argc, argv, KESTREL_LOG_PATH, {printer, stderr});
}
