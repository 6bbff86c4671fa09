/*
 * Gives the settings tests a throwaway in-process job, small PPD files, hand-built option arrays
 * and a record comparison.
 */
#include "settings_fixture.h"

#include "settings/setting_table.h"
#include "support/raster_fixture.h"
#include "support/test_job.h"

namespace kestrel::test {

std::vector<std::string> CaptureLog(const std::function<void(const JobContext& job)>& body) {
  TestJob job;
  body(job);
  return job.log();
}

std::string WritePpd(const std::string& lines) {
  return WriteFile("test.ppd", "*PPD-Adobe: \"4.3\"\n" + lines);
}

OptionList::OptionList(std::vector<std::pair<std::string, std::string>> options)
    : text_(std::move(options)) {
  // The entries point into the strings of text_, so text_ must be filled first and never changed
  // afterwards; a copied list would still point into the original.
  for (auto& [name, value] : text_) options_.push_back({name.data(), value.data()});
}

::testing::AssertionResult SettingsEqual(const DocSettings& got, const DocSettings& want) {
  std::string differences;
  // Only members listed in kRecordFields are compared, so a new one needs an entry there before a
  // difference in it shows.
  for (const RecordField& field : kRecordFields) {
    if (got.*field.member != want.*field.member) {
      differences += std::string("\n  ") + field.name + ": got " +
                     std::to_string(got.*field.member) + ", want " +
                     std::to_string(want.*field.member);
    }
  }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "settings differ:" << differences;
}

}  // namespace kestrel::test
