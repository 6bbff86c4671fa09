// CUPS's IPP Everywhere test suite (ipp-everywhere.test, which includes
// ipp-2.0.test and ipp-1.1.test) against a printer of the application, with a
// PWG raster at 203 dpi for its print tests. Every check passes but those for
// what this printer truly lacks, each named below with its reason.
//
// ipptool stops reading a test file at a document it cannot open, even for a
// test that would be skipped, and Debian ships none of the suite's documents:
// the suite runs here from a copy beside documents made by the test, so that
// all of ipp-1.1.test runs. (The sample rasters of ipp-everywhere.test's print
// tests, at resolutions this printer does not have, are not made: the run
// ends where they begin.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

struct Expected {
  const char* test;
  const char* expectation;  // the reason ipptool gives, without "EXPECTED: "
  const char* reason;
};

constexpr const char* kDefaultAttributes =
    "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)";
constexpr const char* kRequiredAttributes =
    "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes";

const Expected kLacking[] = {
    {"Print-Job with job-hold-until", "job-state-reasons",
     "a raster job streams at once and PAPPL 1.3.1 holds no streamed job; its answer then lacks "
     "job-state-reasons, as PAPPL leaves out the reason job-hold-until-specified"},
    {kDefaultAttributes,
     "printer-uri-supported (1 values) SAME-COUNT-AS uri-security-supported (2 values)",
     "PAPPL lists the ipps URI only to a client on another host, while uri-security-supported "
     "always names none and tls: the test runs on the loopback address"},
    {kDefaultAttributes,
     "uri-security-supported (2 values) SAME-COUNT-AS uri-authentication-supported (1 values)",
     "the same: one URI, so one authentication value, from the loopback address"},
    {kRequiredAttributes, "identify-actions-default WITH-VALUE /^(display|flash|sound|speak)/",
     "the printer has no display or light, and the driver knows no command to sound it"},
    {kRequiredAttributes, "identify-actions-supported", "the same: no identify action"},
    {kRequiredAttributes, "overrides-supported",
     "page overrides (different settings for some pages of a job) are not implemented"},
};

struct Failure {
  std::string test;
  // Why it failed: its "EXPECTED:" lines, after that word, and any other
  // message of ipptool's about the answer.
  std::vector<std::string> reasons;
};

struct Report {
  int passed = 0, failed = 0, skipped = 0;
  std::vector<Failure> failures;
  std::set<std::string> tests;  // every test that ran
};

// An attribute of the answer as ipptool shows it: "name (syntax) = value".
bool IsAttributeLine(const std::string& line) {
  static const std::regex attribute(R"(^[A-Za-z0-9-]+ \([^)]*\) = )");
  return std::regex_search(line, attribute);
}

// Reads ipptool's -t report: one line per test ending in [PASS], [FAIL] or
// [SKIP], a failed test's reasons after it, then the attributes it got.
Report ReadReport(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  std::string line;
  Failure* current = nullptr;
  while (std::getline(lines, line)) {
    const auto at = line.rfind('[');
    const std::string tail = at == std::string::npos ? "" : line.substr(at);
    if (tail == "[PASS]" || tail == "[FAIL]" || tail == "[SKIP]") {
      std::string name = line.substr(0, at);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      report.tests.insert(name);
      current = nullptr;
      if (tail == "[PASS]") ++report.passed;
      if (tail == "[SKIP]") ++report.skipped;
      if (tail == "[FAIL]") {
        ++report.failed;
        report.failures.push_back({name, {}});
        current = &report.failures.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    if (line.starts_with("\"") || line.starts_with("ipptool:")) {
      current = nullptr;  // the next file, or ipptool's own message
      continue;
    }
    std::string trimmed = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
    if (trimmed.empty() || trimmed.starts_with("RECEIVED:") ||
        trimmed.starts_with("status-code =") || trimmed.starts_with("GOT:") ||
        IsAttributeLine(trimmed))
      continue;
    if (trimmed.starts_with("EXPECTED: ")) trimmed.erase(0, 10);
    current->reasons.push_back(trimmed);
  }
  return report;
}

// Faults, not lacks, that the suite shows and that are known: each must be
// mended, and the test then fails until its line here goes.
const std::array<Expected, 0> kKnownFaults{};

const Expected* Find(std::span<const Expected> table, const std::string& test,
                     const std::string& expectation) {
  for (const Expected& e : table)
    if (test == e.test && expectation == e.expectation) return &e;
  return nullptr;
}

// The three test files, copied into `dir`, and the documents they name.
bool PrepareSuite(const std::string& dir) {
  for (const char* name : {"ipp-everywhere.test", "ipp-2.0.test", "ipp-1.1.test"}) {
    std::ifstream from(std::string(KESTREL_IPPTOOL_DATA) + "/" + name);
    std::ofstream to(dir + "/" + name);
    to << from.rdbuf();
    if (!from || !to) return false;
  }
  // A page of text and a grey box, as PostScript, PDF and JPEG.
  const std::string page = dir + "/page.ps";
  std::ofstream(page) << "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (kestrel) "
                         "show 0.5 setgray 72 300 400 200 rectfill showpage\n";
  const std::vector<std::vector<std::string>> conversions = {
      {"-sDEVICE=pdfwrite", "-sPAPERSIZE=a4", "-o", dir + "/document-a4.pdf"},
      {"-sDEVICE=pdfwrite", "-sPAPERSIZE=letter", "-o", dir + "/document-letter.pdf"},
      {"-sDEVICE=ps2write", "-sPAPERSIZE=a4", "-o", dir + "/document-a4.ps"},
      {"-sDEVICE=ps2write", "-sPAPERSIZE=letter", "-o", dir + "/document-letter.ps"},
      {"-sDEVICE=jpeg", "-r50", "-o", dir + "/color.jpg"},
      {"-sDEVICE=jpeggray", "-r50", "-o", dir + "/gray.jpg"},
  };
  for (const auto& conversion : conversions) {
    std::vector<std::string> argv = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER"};
    argv.insert(argv.end(), conversion.begin(), conversion.end());
    argv.push_back(page);
    const ProgramRun gs = RunProgram(KESTREL_GHOSTSCRIPT, argv, EnvironmentWith({}));
    if (gs.exit_status != 0) {
      ADD_FAILURE() << "Ghostscript: " << gs.err;
      return false;
    }
  }
  return true;
}

TEST(Conformance, IppEverywhereTestsPassButForWhatThePrinterLacks) {
  const std::string suite = TempPath("suite");
  ASSERT_EQ(::mkdir(suite.c_str(), 0755), 0);
  ASSERT_TRUE(PrepareSuite(suite));
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51"));
  PwgPage page{576, 800, std::vector<uint8_t>(576 * 800, 255)};
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x)
      if ((x / 32 + y / 32) % 2 == 0) page.pixels[y * page.width + x] = 0;
  const std::string document = WriteFile("document.pwg", PwgRaster({page}));
  // Some checks read the printer's up time, which must be past its first second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  const ProgramRun run = RunProgram(KESTREL_IPPTOOL,
                                    {"ipptool", "-I", "-f", document, "-t",
                                     server.PrinterUri("tk51"), suite + "/ipp-everywhere.test"},
                                    EnvironmentWith({}));
  const std::string text(run.out.begin(), run.out.end());
  const Report report = ReadReport(text);
  // The suite ran through all three files, all of ipp-1.1.test.
  EXPECT_TRUE(report.tests.count("RFC 8011 section 4.2.1: Print-Job Operation")) << text;
  EXPECT_TRUE(report.tests.count("Release-Job")) << text;
  EXPECT_TRUE(
      report.tests.count("PWG 5100.12 section 6.2 - Required Printer Description Attributes"))
      << text;
  EXPECT_TRUE(report.tests.count(kRequiredAttributes)) << text;

  std::printf("ipp-everywhere.test: %d passed, %d failed, %d skipped\n", report.passed,
              report.failed, report.skipped);
  for (const Failure& failure : report.failures) {
    EXPECT_FALSE(failure.reasons.empty()) << failure.test << " failed for no reason shown\n"
                                          << text;
    for (const std::string& expectation : failure.reasons) {
      if (const Expected* lacking = Find(kLacking, failure.test, expectation)) {
        std::printf("  lacking | %s | %s | %s\n", failure.test.c_str(), expectation.c_str(),
                    lacking->reason);
      } else if (const Expected* fault = Find(kKnownFaults, failure.test, expectation)) {
        std::printf("  FAULT | %s | %s | %s\n", failure.test.c_str(), expectation.c_str(),
                    fault->reason);
      } else {
        ADD_FAILURE() << failure.test << ": EXPECTED " << expectation << "\n" << text;
      }
    }
  }
  for (const Expected& fault : kKnownFaults) {
    const bool seen =
        std::any_of(report.failures.begin(), report.failures.end(), [&](const Failure& f) {
          return f.test == fault.test &&
                 std::count(f.reasons.begin(), f.reasons.end(), fault.expectation);
        });
    EXPECT_TRUE(seen) << "mended: " << fault.test << ": " << fault.expectation
                      << "; its line in kKnownFaults goes";
  }
}

}  // namespace
}  // namespace kestrel::test
