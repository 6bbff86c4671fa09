// kestrelfilter: the CUPS filter for the QRVN TK51 receipt and label printer.
#include <unistd.h>

#include <cstdio>

#include "filter/cancel.h"
#include "filter/page_loop.h"
#include "printer/output_sink.h"

int main(int argc, char* argv[]) {
  kestrel::InstallCancelHandler();
  kestrel::FdSink printer(STDOUT_FILENO);
  return kestrel::filter_main(argc, argv, KESTREL_LOG_PATH, {printer, stderr});
}
