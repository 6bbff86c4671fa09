// CUPS's driverless road to the printer application: a queue made with
// `lpadmin -m everywhere` on a cupsd of the test's own, a receipt PDF printed
// with lp, read back from the application's device. The printer's defaults set
// on the application show in the stream, as CUPS passes no vendor attribute;
// a queue made again after a change of the loaded media takes the new media.
// Beside it the same PDF through the filter's own queue, for the time each
// road takes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cups/cups_sandbox.h"
#include "cups/printed_job.h"
#include "cups/private_cupsd.h"
#include "cups/test_document.h"
#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

constexpr int kPages = 3;
constexpr int kJobTimeoutSeconds = 90;

// The page of the receipt whose mark `copy` carries, 0 for none.
int PageOf(const PrintedCopy& copy) {
  for (int page = 1; page <= kPages; ++page) {
    const DotBox mark = DotsOf(PageMarkBox(page), -3);
    if (copy.DotsIn(mark) * 10 >= static_cast<uint64_t>(mark.area()) * 9) return page;
  }
  return 0;
}

// The one file the jobs wrote into a printer's device directory (they all
// have the PDF's name).
std::string OnlyFile(const std::string& dir) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) found = entry.path();
  return found;
}

class DriverlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ready());
    app_ = std::make_unique<AppServer>();
    ASSERT_TRUE(app_->running());
    ASSERT_TRUE(app_->AddPrinter("tk51"));
    cupsd_ = std::make_unique<PrivateCupsd>(sandbox_);
    ASSERT_TRUE(cupsd_->running());
  }

  // Runs lp on `queue` with `args` and waits for the job; whether it completed.
  bool LpCompletes(const std::string& queue, const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTREL_LP, "-d", queue};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult lp = RunCommand(argv, cupsd_->ClientEnvironment());
    EXPECT_EQ(lp.exit_status, 0) << lp.err;
    const int job = LpJobId(std::string(lp.out.begin(), lp.out.end()), queue);
    EXPECT_GT(job, 0);
    const auto state = cupsd_->WaitForJob(job, kJobTimeoutSeconds);
    EXPECT_EQ(state, IPP_JSTATE_COMPLETED) << cupsd_->ErrorLogTail() << app_->Log();
    return state == IPP_JSTATE_COMPLETED;
  }

  // Adds the driverless queue `queue` to the application's printer, and
  // waits for CUPS to have made its PPD.
  void AddDriverlessQueue(const std::string& queue) {
    const CommandResult added = RunCommand(
        {KESTREL_LPADMIN, "-p", queue, "-E", "-v", app_->PrinterUri("tk51"), "-m", "everywhere"},
        cupsd_->ClientEnvironment());
    ASSERT_EQ(added.exit_status, 0) << added.err << cupsd_->ErrorLogTail();
    ASSERT_NE(WaitForDefaultPageSize(queue, ""), "") << "no PPD\n" << cupsd_->ErrorLogTail();
  }

  // Prints the receipt with lp on `queue`; the seconds from lp's start to the
  // last write to the device file `device` (a directory: the file in it), or
  // a negative number when the job did not complete.
  double PrintWithLp(const std::string& queue, const std::string& pdf, const std::string& device) {
    const auto started = std::chrono::system_clock::now();
    if (!LpCompletes(queue, {pdf})) return -1;
    const std::string file = std::filesystem::is_directory(device) ? OnlyFile(device) : device;
    struct stat written{};
    if (::stat(file.c_str(), &written) != 0) return -1;
    const auto last_write = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(written.st_mtim.tv_sec) +
            std::chrono::nanoseconds(written.st_mtim.tv_nsec)));
    return std::chrono::duration<double>(last_write - started).count();
  }

  // Prints the receipt kRuns times; "median M s (a, b, ...)", empty when a
  // job did not complete.
  std::string TimedPrints(const std::string& queue, const std::string& pdf,
                          const std::string& device) {
    constexpr int kRuns = 5;
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
      const double seconds = PrintWithLp(queue, pdf, device);
      if (seconds < 0) return "";
      runs.push_back(seconds);
    }
    std::string text;
    char number[32];
    for (const double run : runs) {
      std::snprintf(number, sizeof number, "%s%.3f", text.empty() ? "" : ", ", run);
      text += number;
    }
    std::sort(runs.begin(), runs.end());
    std::snprintf(number, sizeof number, "median %.3f s (", runs[kRuns / 2]);
    return number + text + ")";
  }

  // The default page size of the queue's PPD, which CUPS makes from the
  // printer's attributes after lpadmin has returned: the first other than
  // `old` within seconds ("" for no PPD yet), else `old`.
  std::string WaitForDefaultPageSize(const std::string& queue, const std::string& old) const {
    const std::string path = sandbox_.Path("root/ppd/" + queue + ".ppd");
    for (int i = 0; i < 100; ++i) {
      const std::string ppd = ReadText(path);
      const size_t at = ppd.find("*DefaultPageSize: ");
      const size_t end = ppd.find('\n', at);
      const std::string size = at == std::string::npos || end == std::string::npos
                                   ? ""
                                   : ppd.substr(at + 18, end - at - 18);
      if (size != old) return size;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return old;
  }

  CupsSandbox sandbox_;
  std::unique_ptr<AppServer> app_;
  std::unique_ptr<PrivateCupsd> cupsd_;
};

TEST_F(DriverlessTest, AReceiptPdfPrintsWithThePrintersDefaults) {
  // Defaults a person would set on the application's web page: gap labels
  // found at every label, darkness 5 of 8, the fine dither.
  const auto defaults = [](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", 57);
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "kestrel-print-mode-default", nullptr,
                 "graphics-fine");
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "kestrel-alignment-default", nullptr,
                 "per-label");
    AddMediaCol(r, {.size_name = "om_roll-80x297_80x297mm", .tracking = "gap"}, IPP_TAG_PRINTER,
                "media-col-default");
  };
  ASSERT_EQ(app_->SetPrinterAttributes("tk51", defaults), IPP_STATUS_OK);
  AddDriverlessQueue("driverless");

  const std::string pdf = sandbox_.Path("receipt.pdf");
  ASSERT_TRUE(WriteTestPdf(pdf, kPages));
  const std::string seconds = TimedPrints("driverless", pdf, app_->DeviceDir("tk51"));
  ASSERT_FALSE(seconds.empty());

  const std::string file = OnlyFile(app_->DeviceDir("tk51"));
  ASSERT_FALSE(file.empty()) << "nothing reached the device";
  const PrintedJob job = ReadPrintedJob(ReadFile(file));
  EXPECT_FALSE(job.fault) << *job.fault;
  EXPECT_EQ(job.stray_commands, 0u);
  EXPECT_EQ(job.media_code, 0x30) << "gap labels aligned at every label";
  EXPECT_EQ(job.darkness, 5);
  ASSERT_EQ(job.copies.size(), size_t{kPages});
  for (int page = 1; page <= kPages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const PrintedCopy& copy = job.copies[size_t(page - 1)];
    EXPECT_EQ(copy.width_bytes, 80u) << "80 mm wide";
    EXPECT_NEAR(copy.rows, 2376, 8) << "297 mm long";
    EXPECT_EQ(PageOf(copy), page);
    const DotBox bar = DotsOf(kBarBox, -3);
    EXPECT_GT(copy.DotsIn(bar) * 10, static_cast<uint64_t>(bar.area()) * 9) << "the black bar";
    const DotBox grey = DotsOf(kGreyBox, -3);
    EXPECT_NEAR(double(copy.DotsIn(grey)) / double(grey.area()), 0.5, 0.03)
        << "the fine dither on the grey box";
  }
  std::printf("receipt PDF of %d pages, lp to the device through the driverless queue: %s\n",
              kPages, seconds.c_str());
}

// On the printer's continuous roll, a page that CUPS centred on the queue's
// 80 x 297 mm page starts at its content: the printer's default trims the
// blank top, as it trims the blank bottom, to 3 mm (24 rows) above the first
// dot. A designed top margin is kept with the printer's default
// kestrel-trim-top false and a page of the document's size.
TEST_F(DriverlessTest, AReceiptStartsAtItsContentOnTheRoll) {
  AddDriverlessQueue("driverless");
  struct Case {
    const char* name;
    double width_mm, height_mm, top_mm;  // the document, its first ink
    bool keep_top;  // the printer's kestrel-trim-top set false first, as the README says
    std::vector<std::string> lp_options;
    int64_t blank_rows;  // above the first dot
  };
  // The first three with the defaults the printer was made with.
  const Case cases[] = {
      {"receipt", 80, 160, 8, false, {}, 24},
      {"letter", 210, 297, 25, false, {}, 24},
      {"designed", 80, 160, 5, false, {}, 24},
      {"kept", 80, 160, 5, true, {"-o", "media=Custom.80x160mm"}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keep_top) {
      const ProgramRun modify =
          app_->Command({"modify", "-d", "tk51", "-o", "kestrel-trim-top=false"});
      ASSERT_EQ(modify.exit_status, 0) << modify.err;
    }
    const std::string pdf = sandbox_.Path(std::string(c.name) + ".pdf");
    ASSERT_TRUE(WriteDocumentPdf(pdf, c.width_mm, c.height_mm, c.top_mm));
    std::vector<std::string> args{"-t", c.name};
    args.insert(args.end(), c.lp_options.begin(), c.lp_options.end());
    args.push_back(pdf);
    ASSERT_TRUE(LpCompletes("driverless", args));
    const PrintedJob job = ReadPrintedJob(app_->DeviceOutput("tk51", c.name));
    EXPECT_FALSE(job.fault) << *job.fault;
    EXPECT_EQ(job.media_code, 0x10) << "continuous paper";
    const PrintedCopy paper = PaperOf(job);
    ASSERT_GT(paper.Dots(), 0u);
    EXPECT_NEAR(double(paper.Extent().row0), double(c.blank_rows), 1);
  }
}

// The media size and tracking of the printer's default media-col.
std::string DefaultMedia(const AppServer& app) {
  ipp_t* response = app.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, "tk51");
  ipp_t* col = ippGetCollection(ippFindAttribute(response, "media-col-default", IPP_TAG_ZERO), 0);
  ipp_t* size = ippGetCollection(ippFindAttribute(col, "media-size", IPP_TAG_ZERO), 0);
  const char* tracking =
      ippGetString(ippFindAttribute(col, "media-tracking", IPP_TAG_ZERO), 0, nullptr);
  const std::string text =
      std::to_string(ippGetInteger(ippFindAttribute(size, "x-dimension", IPP_TAG_ZERO), 0)) + "x" +
      std::to_string(ippGetInteger(ippFindAttribute(size, "y-dimension", IPP_TAG_ZERO), 0)) + " " +
      (tracking ? tracking : "");
  ippDelete(response);
  return text;
}

// A driverless queue takes the printer's default media (which follows the
// loaded media) when it is made. After the loaded media changes, the README's
// step makes CUPS read it anew, and a label PDF of the loaded label's size
// prints at its size, not turned: its frame on all four edges of the label.
TEST_F(DriverlessTest, TheQueueTakesTheLoadedMediaWhenItIsMadeAgain) {
  AddDriverlessQueue("driverless");
  ASSERT_EQ(WaitForDefaultPageSize("driverless", ""), "80x297mm") << "the printer's roll";
  // As the media page does: a 58 x 40 mm gap label is loaded.
  ASSERT_EQ(app_->SetPrinterAttributes(
                "tk51",
                [](ipp_t* r) {
                  AddMediaCol(r, {.size_name = "om_label-58x40_58x40mm", .tracking = "gap"},
                              IPP_TAG_PRINTER, "media-col-ready");
                }),
            IPP_STATUS_OK);
  EXPECT_EQ(DefaultMedia(*app_), "5800x4000 gap") << "the default follows the loaded media";

  // The README's step; CUPS makes the queue's new PPD after lpadmin returns.
  const CommandResult remade = RunCommand({KESTREL_LPADMIN, "-p", "driverless", "-m", "everywhere"},
                                          cupsd_->ClientEnvironment());
  ASSERT_EQ(remade.exit_status, 0) << remade.err << cupsd_->ErrorLogTail();
  ASSERT_EQ(WaitForDefaultPageSize("driverless", "80x297mm"), "58x40mm");

  const double mm = 72 / 25.4;
  const std::string pdf = sandbox_.Path("label-58x40.pdf");
  ASSERT_TRUE(WriteFramedPdf(pdf, 58 * mm, 40 * mm));
  ASSERT_TRUE(LpCompletes("driverless", {"-t", "label", pdf}));
  const PrintedJob job = ReadPrintedJob(app_->DeviceOutput("tk51", "label"));
  EXPECT_FALSE(job.fault) << *job.fault;
  EXPECT_EQ(job.media_code, 0x20) << "gap labels";
  ASSERT_EQ(job.copies.size(), 1u);
  const PrintedCopy& label = job.copies[0];
  EXPECT_EQ(label.width_bytes, 58u) << "58 mm across";
  EXPECT_EQ(label.rows, 320u) << "40 mm long";
  const DotBox frame = label.Extent();
  EXPECT_LE(frame.col0, 2);
  EXPECT_GE(frame.col1, 462);
  EXPECT_LE(frame.row0, 2);
  EXPECT_GE(frame.row1, 318);
}

TEST_F(DriverlessTest, TheSameReceiptThroughTheFiltersQueueForComparison) {
  const std::string device = sandbox_.Path("filter-device.prn");
  const CommandResult added =
      RunCommand({KESTREL_LPADMIN, "-p", "filtered", "-E", "-v", "file:" + device, "-P",
                  KESTREL_SOURCE_DIR "/ppd/kestrel-tk51.ppd"},
                 cupsd_->ClientEnvironment());
  ASSERT_EQ(added.exit_status, 0) << added.err;
  const std::string pdf = sandbox_.Path("receipt.pdf");
  ASSERT_TRUE(WriteTestPdf(pdf, kPages));
  const std::string seconds = TimedPrints("filtered", pdf, device);
  ASSERT_FALSE(seconds.empty());
  const PrintedJob job = ReadPrintedJob(ReadFile(device));
  EXPECT_FALSE(job.fault) << *job.fault;
  EXPECT_EQ(job.darkness, 1) << "the PPD's default";
  std::printf("receipt PDF of %d pages, lp to the device through the filter's queue: %s\n", kPages,
              seconds.c_str());
}

}  // namespace
}  // namespace kestrel::test
