// kestrel-printer-app: the usual printer-application command line (server,
// add, delete, submit, jobs, cancel, options, drivers, status, shutdown, ...)
// around the one QRVN TK51 driver.
#pragma once

namespace kestrel::app {

// Runs the command line; returns the exit status. `default_ppd` is the
// printer's PPD as installed, which the server option ppd-file replaces;
// `default_renderer` the document renderer (kestrel-render) as installed,
// which the server option document-renderer replaces.
int RunPrinterApp(int argc, char* argv[], const char* default_ppd, const char* default_renderer);

}  // namespace kestrel::app
