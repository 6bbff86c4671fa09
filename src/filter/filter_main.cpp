#include <cups/cups.h>

#include <cstdlib>
#include <memory>

#include "filter/cancel.h"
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
DocSettings ReadSettings(const char* option_text, const JobContext& job) {
  DocSettings doc{};
  cups_option_t* options = nullptr;
  const int num_options = cupsParseOptions(option_text, 0, &options);
  set_pstops_options(doc, num_options, options, std::getenv("PPD"), job);
  cupsFreeOptions(num_options, options);
  return doc;
}

}  // namespace

int filter_main(int argc, char* argv[], const char* log_path, FilterOutput out) {
  LogFile log;
  InitLog(log, log_path);
  JobContext job;
  if (log.pLogFile != nullptr)
    job.log = [&log](std::string_view line) { AppendLogLine(log, line); };
  job.cancelled = [] { return JobCancelled(); };

  WriteLog(job, "Enter main");
  for (int i = 0; i < argc; ++i) WriteLog(job, "argv[%d]:%s", i, argv[i]);
  WriteLog(job, "Begin main");
  if (argc != 6 && argc != 7) {
    WriteLog(job, "Input param is not enough");
    std::fputs("ERROR: kestrelfilter job-id user title copies options [file]\n", out.status);
    return 1;
  }

  auto input = OpenInput(argc, argv);
  const DocSettings doc = ReadSettings(argv[5], job);
  int status = 0;
  if (input) {
    WriteLog(job, "cups_file is not null");
    status = print_bitmap(doc, input.get(), out, job);
    input.reset();
  } else {
    // Exiting 0 here would have CUPS mark a job as printed that never was.
    std::fputs("ERROR: Unable to open raster file\n", out.status);
    status = 1;
  }
  WriteLog(job, "Exit main");
  return status;
}

}  // namespace kestrel
