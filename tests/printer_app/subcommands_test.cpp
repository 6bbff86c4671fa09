// The client sub-commands as a user runs them against a server of the test's
// own: submit's page ranges and copies as the job prints them and as the job
// keeps them, modify's answer to a device or driver, delete of a printer
// added in the same run, and status.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "documents/document_files.h"
#include "printer_app/app_server.h"

namespace kestrel::test {
namespace {

namespace docs = documents::test;

constexpr int kPages = 6;
// Each page a 58 x 40 mm label of 320 rows; page n carries a black box n x 5
// mm (40 dots) wide in its top left corner.
constexpr double kLabelWidthPt = 58 * 72 / 25.4;
constexpr double kLabelHeightPt = 40 * 72 / 25.4;
constexpr int32_t kLabelRows = 320;
const std::vector<std::string> kLabel = {"-o", "media=om_label-58x40_58x40mm", "-o",
                                         "media-tracking=gap"};

std::string Out(const ProgramRun& run) { return std::string(run.out.begin(), run.out.end()); }

std::string SixPagePdf(const docs::TempDir& dir) {
  std::vector<docs::PdfPage> pages;
  for (int n = 1; n <= kPages; ++n) {
    docs::PdfPage page{kLabelWidthPt, kLabelHeightPt, 0, ""};
    page.content = docs::BlackBoxMm(page, 2, 2, 5.0 * n, 10);
    pages.push_back(page);
  }
  return dir.Write("six-pages.pdf", docs::MakePdf(pages));
}

// The pages a label stream carries, in order, each told by its box's width.
std::vector<int> PagesOf(const std::vector<uint8_t>& stream) {
  int32_t bands = 0;
  const GrayPage dots = docs::DotsOfStream(stream, bands);
  std::vector<int> pages;
  for (int32_t top = 0; top + kLabelRows <= dots.rows(); top += kLabelRows) {
    const docs::Rect ink = docs::InkBox(dots.row(top), dots.width(), kLabelRows);
    pages.push_back(int((ink.w + 20) / 40));
  }
  return pages;
}

int JobIdOf(const ProgramRun& submit, const std::string& printer) {
  std::smatch match;
  const std::string out = Out(submit);
  return std::regex_match(out, match, std::regex(printer + "-([0-9]+)\n")) ? std::stoi(match[1])
                                                                           : 0;
}

// Every page-ranges attribute of the job, as "tag lower-upper".
std::vector<std::string> PageRangesOf(const AppServer& server, int job) {
  ipp_t* response = server.Request(IPP_OP_GET_JOB_ATTRIBUTES, "tk51", [job](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  std::vector<std::string> found;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    if (ippGetName(a) == nullptr || std::string(ippGetName(a)) != "page-ranges") continue;
    int upper = 0;
    const int lower = ippGetRange(a, 0, &upper);
    found.push_back(std::string(ippTagString(ippGetValueTag(a))) + " " + std::to_string(lower) +
                    "-" + std::to_string(upper));
  }
  ippDelete(response);
  return found;
}

int JobCopies(const AppServer& server, int job) {
  ipp_t* response = server.Request(IPP_OP_GET_JOB_ATTRIBUTES, "tk51", [job](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  const int copies = ippGetInteger(ippFindAttribute(response, "copies", IPP_TAG_INTEGER), 0);
  ippDelete(response);
  return copies;
}

int PrinterId(const AppServer& server, const std::string& printer) {
  ipp_t* response = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, printer);
  const int id = ippGetInteger(ippFindAttribute(response, "printer-id", IPP_TAG_INTEGER), 0);
  ippDelete(response);
  return id;
}

class SubcommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    ASSERT_TRUE(server_.AddPrinter("tk51"));
  }

  ProgramRun Submit(const std::string& title, const std::vector<std::string>& options,
                    const std::string& file) const {
    std::vector<std::string> args{"submit", "-d", "tk51", "-t", title};
    args.insert(args.end(), kLabel.begin(), kLabel.end());
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    return server_.Command(args);
  }

  AppServer server_;
  docs::TempDir dir_;
};

// "-o page-ranges=4" is page 4 alone, as for lp; -n is the copies --help
// says it is; the job keeps one page-ranges, the range it printed.
TEST_F(SubcommandsTest, SubmitPrintsThePageRangesAndCopiesAsked) {
  const std::string pdf = SixPagePdf(dir_);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<int> pages;
    const char* range;  // the job's page-ranges, null for none
    int copies;         // the job's copies, 0 for none
  };
  const Case cases[] = {
      {"all", {}, {1, 2, 3, 4, 5, 6}, nullptr, 0},
      {"four", {"-o", "page-ranges=4"}, {4}, "rangeOfInteger 4-4", 0},
      {"one", {"-o", "page-ranges=1"}, {1}, "rangeOfInteger 1-1", 0},
      {"two-three", {"-o", "page-ranges=2-3"}, {2, 3}, "rangeOfInteger 2-3", 0},
      {"five-on", {"-o", "page-ranges=5-"}, {5, 6}, "rangeOfInteger 5-2147483647", 0},
      {"to-two", {"-o", "page-ranges=-2"}, {1, 2}, "rangeOfInteger 1-2", 0},
      {"n-two", {"-n", "2", "-o", "page-ranges=2-3"}, {2, 2, 3, 3}, "rangeOfInteger 2-3", 2},
      {"copies-three",
       {"-o", "copies=3", "-o", "page-ranges=6"},
       {6, 6, 6},
       "rangeOfInteger 6-6",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun submit = Submit(c.name, c.options, pdf);
    ASSERT_EQ(submit.exit_status, 0) << submit.err;
    const int job = JobIdOf(submit, "tk51");
    ASSERT_GT(job, 0) << Out(submit);
    const auto end = server_.WaitForJob("tk51", job);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
    EXPECT_EQ(PagesOf(server_.DeviceOutput("tk51", c.name)), c.pages);
    const std::vector<std::string> ranges = PageRangesOf(server_, job);
    EXPECT_EQ(ranges, c.range ? std::vector<std::string>{c.range} : std::vector<std::string>{});
    EXPECT_EQ(JobCopies(server_, job), c.copies);
  }
}

// A page range or copies the job cannot be sent with is refused, naming the
// value, and no job is made.
TEST_F(SubcommandsTest, SubmitRefusesBadPageRangesAndCopies) {
  const std::string pdf = SixPagePdf(dir_);
  const std::vector<std::vector<std::string>> bad = {
      {"-o", "page-ranges=0"}, {"-o", "page-ranges=3-2"}, {"-o", "page-ranges=1,3"},
      {"-o", "page-ranges=x"}, {"-o", "page-ranges=-"},   {"-n", "0"},
      {"-n", "two"},           {"-o", "copies=10000"},
  };
  for (const auto& options : bad) {
    SCOPED_TRACE(options[1]);
    const ProgramRun submit = Submit("bad", options, pdf);
    EXPECT_EQ(submit.exit_status, 1);
    EXPECT_EQ(Out(submit), "");
    const std::string value = options[1].substr(options[1].find('=') + 1);
    EXPECT_NE(submit.err.find("Bad "), std::string::npos) << submit.err;
    EXPECT_NE(submit.err.find("'" + value + "'"), std::string::npos) << submit.err;
  }
  const ProgramRun good = Submit("good", {"-o", "page-ranges=2"}, pdf);
  EXPECT_EQ(Out(good), "tk51-1\n") << "the refused ones made no job";
}

// PAPPL offers no way to change a printer's device or driver: modify says so
// and fails, and the printer keeps printing where it did.
TEST_F(SubcommandsTest, ModifyRefusesADeviceOrDriverAndSaysWhy) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"modify", "-d", "tk51", "-v", "file:///dev/null"},
        std::vector<std::string>{"modify", "-d", "tk51", "-m", "kestrel_tk51"}}) {
    SCOPED_TRACE(args[3]);
    const ProgramRun modify = server_.Command(args);
    EXPECT_EQ(modify.exit_status, 1);
    EXPECT_NE(modify.err.find("cannot be changed; delete the printer and add it again"),
              std::string::npos)
        << modify.err;
  }
  const ProgramRun other = server_.Command({"modify", "-d", "tk51", "-o", "printer-location=Till"});
  EXPECT_EQ(other.exit_status, 0) << other.err;
  const ProgramRun submit = Submit("after", {"-o", "page-ranges=1"}, SixPagePdf(dir_));
  ASSERT_EQ(submit.exit_status, 0) << submit.err;
  ASSERT_TRUE(server_.WaitForJob("tk51", JobIdOf(submit, "tk51")));
  EXPECT_EQ(PagesOf(server_.DeviceOutput("tk51", "after")), std::vector<int>{1});
}

// Each printer has its own printer-id from the moment it is added, so that
// delete removes the one named, in the same run, and the others stay.
TEST_F(SubcommandsTest, DeleteRemovesAPrinterAddedInTheSameRun) {
  ASSERT_TRUE(server_.AddPrinter("second"));
  const int first_id = PrinterId(server_, "tk51");
  const int second_id = PrinterId(server_, "second");
  EXPECT_GT(first_id, 0);
  EXPECT_GT(second_id, 0);
  EXPECT_NE(first_id, second_id);

  const ProgramRun remove = server_.Command({"delete", "-d", "second"});
  EXPECT_EQ(remove.exit_status, 0) << remove.err;
  EXPECT_EQ(remove.err.find("kestrel-printer-app:"), std::string::npos) << remove.err;
  EXPECT_EQ(Out(server_.Command({"printers"})), "tk51\n");

  ASSERT_TRUE(server_.AddPrinter("second"));
  EXPECT_GT(PrinterId(server_, "second"), second_id) << "a new printer, a new id";
  const ProgramRun again = server_.Command({"delete", "-d", "tk51"});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(Out(server_.Command({"printers"})), "second\n");

  const ProgramRun missing = server_.Command({"delete", "-d", "tk51"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

// The time in "Running, idle since DATE." as seconds since 1970; 0 when the
// output is not that sentence.
time_t StatusTime(const ProgramRun& status) {
  std::smatch match;
  const std::string out = Out(status);
  if (!std::regex_match(out, match, std::regex("Running, idle since (.*)\\.\n"))) return 0;
  return httpGetDateTime(match[1].str().c_str());
}

// status tells since when the server, or a printer, has been in its state: a
// server without printers since it started, not since 1970; a printer that
// is not there is no idle printer.
TEST(Subcommands, StatusTellsSinceWhenAndFailsForAMissingPrinter) {
  const time_t before = time(nullptr);
  AppServer server;
  ASSERT_TRUE(server.running());
  const ProgramRun empty = server.Command({"status"});
  EXPECT_EQ(empty.exit_status, 0) << empty.err;
  const time_t since = StatusTime(empty);
  EXPECT_GE(since, before - 1) << Out(empty);
  EXPECT_LE(since, time(nullptr)) << Out(empty);

  ASSERT_TRUE(server.AddPrinter("tk51"));
  const ProgramRun printer = server.Command({"status", "-d", "tk51"});
  EXPECT_EQ(printer.exit_status, 0) << printer.err;
  EXPECT_GE(StatusTime(printer), since) << Out(printer);

  const ProgramRun missing = server.Command({"status", "-d", "nosuch"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(Out(missing), "");
  EXPECT_NE(missing.err.find("Unable to get status"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kestrel::test
