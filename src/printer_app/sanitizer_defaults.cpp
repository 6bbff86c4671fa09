// Leak checking of kestrel-printer-app, built into it only when the project
// is built with the sanitizers. PAPPL 1.3.1 leaks a few things of its own:
// its copies of the footer HTML and of the first UUID, the options its main
// loop parses from the command line, a string of every network device it
// opens, and the connection and answers of its client sub-commands (which run
// no code of the application's). Those are passed over by the PAPPL (or
// libcups) function that makes them; PAPPL and libcups are built without
// frame pointers, so the leak checker unwinds the slow way to see those
// functions. (The application's own option arrays are checked by the unit
// tests, which pass over nothing of cupsAddOption.)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
  return "leak:papplSystemSetFooterHTML\n"
         "leak:papplSystemSetUUID\n"
         "leak:cupsParseOptions\n"
         "leak:cupsAddOption\n"
         "leak:papplDeviceOpen\n"
         "leak:_papplMainloopConnect\n"
         "leak:_papplMainloopAddPrinter\n"
         "leak:_papplMainloopCancelJob\n"
         "leak:_papplMainloopDeletePrinter\n"
         "leak:_papplMainloopModifyPrinter\n"
         "leak:_papplMainloopShowJobs\n"
         "leak:_papplMainloopShowOptions\n"
         "leak:_papplMainloopShowPrinters\n"
         "leak:_papplMainloopShowStatus\n"
         "leak:_papplMainloopShutdownServer\n"
         "leak:_papplMainloopSubmitJob\n";
}
