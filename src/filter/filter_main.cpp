#include <cups/cups.h>

#include <memory>

#include "filter/log.h"
#include "filter/page_loop.h"
#include "settings/settings.h"

namespace kestrel {
namespace {

struct FileCloser {
  void operator()(cups_file_t* file) const { cupsFileClose(file); }
};

// Standard input with six arguments, the named file with seven; null when
// the file cannot be opened.
std::unique_ptr<cups_file_t, FileCloser> OpenInput(int argc, char* argv[]) {
  return std::unique_ptr<cups_file_t, FileCloser>(argc == 7 ? cupsFileOpen(argv[6], "r")
                                                            : cupsFileStdin());
}

// Fills the job's settings from the built-in values, the PPD and the options.
DocSettings ReadSettings(const char* option_text) {
  DocSettings doc{};
  cups_option_t* options = nullptr;
  const int num_options = cupsParseOptions(option_text, 0, &options);
  set_pstops_options(doc, num_options, options);
  cupsFreeOptions(num_options, options);
  return doc;
}

}  // namespace

int filter_main(int argc, char* argv[], const char* log_path, FilterOutput out) {
  InitLog(log_path);
  WriteLog("Enter main");
  for (int i = 0; i < argc; ++i) WriteLog("argv[%d]:%s", i, argv[i]);
  WriteLog("Begin main");
  if (argc != 6 && argc != 7) {
    WriteLog("Input param is not enough");
    std::fputs("ERROR: kestrelfilter job-id user title copies options [file]\n", out.status);
    CloseLog();
    return 1;
  }

  auto input = OpenInput(argc, argv);
  const DocSettings doc = ReadSettings(argv[5]);
  int status = 0;
  if (input) {
    WriteLog("cups_file is not null");
    status = print_bitmap(doc, input.get(), out);
    input.reset();
  } else {
    // Exiting 0 here would have CUPS mark a job as printed that never was.
    std::fputs("ERROR: Unable to open raster file\n", out.status);
    status = 1;
  }
  WriteLog("Exit main");
  CloseLog();
  return status;
}

}  // namespace kestrel
