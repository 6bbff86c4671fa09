/*
 * Supplies the settings tests with inputs and with a way to compare results. Log capture runs a
 * callback against a job that lives just for that call, PPD text goes through the shared file
 * helper and so lands in the running test's temporary directory, and option arrays are kept beside
 * the strings they point into. Comparison walks a single table of member pointers, so a field left
 * out of that table is not compared.
 */
#include "settings_fixture.h"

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
  // Each entry borrows pointers into text_, so text_ must be complete before this loop and must
  // not change afterwards. Values arrive here as given, with no parsing or merging of repeats.
  for (auto& [name, value] : text_) options_.push_back({name.data(), value.data()});
}

const std::vector<Field>& AllFields() {
  static const std::vector<Field> fields = {
      {"speed", &DocSettings::speed},
      {"darkness", &DocSettings::darkness},
      {"mediaType", &DocSettings::mediaType},
      {"max_width", &DocSettings::max_width},
      {"width_mm", &DocSettings::width_mm},
      {"height_mm", &DocSettings::height_mm},
      {"rotate", &DocSettings::rotate},
      {"MirrorImage", &DocSettings::MirrorImage},
      {"NegativeImage", &DocSettings::NegativeImage},
      {"feed", &DocSettings::feed},
      {"gap_height", &DocSettings::gap_height},
      {"gap_offset", &DocSettings::gap_offset},
      {"horizontal", &DocSettings::horizontal},
      {"vertical", &DocSettings::vertical},
      {"mode", &DocSettings::mode},
      {"SavePaper", &DocSettings::SavePaper},
      {"LabelLocate", &DocSettings::LabelLocate},
      {"FeedBefDoc", &DocSettings::FeedBefDoc},
      {"FeedAftDoc", &DocSettings::FeedAftDoc},
      {"FeedBefPage", &DocSettings::FeedBefPage},
      {"FeedAftPage", &DocSettings::FeedAftPage},
      {"cutter", &DocSettings::cutter},
      {"cash_drawer", &DocSettings::cash_drawer},
      {"buzzer", &DocSettings::buzzer},
      {"page_front_logo", &DocSettings::page_front_logo},
      {"page_tail_logo", &DocSettings::page_tail_logo},
  };
  return fields;
}

::testing::AssertionResult SettingsEqual(const DocSettings& got, const DocSettings& want) {
  // Differences are gathered before the result is built, so one failure shows them together: speed
  // 3 against 2 adds "speed: got 3, want 2" on a line of its own.
  std::string differences;
  for (const Field& field : AllFields()) {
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
