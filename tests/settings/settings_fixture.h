// Helpers for the settings tests: the log of an in-process call, small PPD
// files, option arrays built by hand, and record comparison by field name.
#pragma once

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/doc_settings.h"
#include "core/job_context.h"

namespace kestrel::test {

// Runs `body` for a job of its own; returns the messages it logged.
std::vector<std::string> CaptureLog(const std::function<void(const JobContext& job)>& body);

// A PPD file holding the header line and then `lines`; returns its path.
std::string WritePpd(const std::string& lines);

// An option array in exactly the given order, repeats and case kept, as
// cupsParseOptions would never hand it over.
class OptionList {
 public:
  OptionList(std::initializer_list<std::pair<std::string, std::string>> options)
      : OptionList(std::vector<std::pair<std::string, std::string>>(options)) {}
  explicit OptionList(std::vector<std::pair<std::string, std::string>> options);
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;
  int count() const { return static_cast<int>(options_.size()); }
  const cups_option_t* data() const { return options_.data(); }

 private:
  std::vector<std::pair<std::string, std::string>> text_;
  std::vector<cups_option_t> options_;
};

// Compares two records field by field, naming every difference.
::testing::AssertionResult SettingsEqual(const DocSettings& got, const DocSettings& want);

}  // namespace kestrel::test
