// The road of a user's job: a queue added by lpadmin with the shipped PPD and
// a file: device, on a cupsd of the test's own; a PDF printed with lp and job
// options; the printer stream read back from the device file, and the filter's
// log.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cups/cups_sandbox.h"
#include "cups/printed_job.h"
#include "cups/private_cupsd.h"
#include "cups/test_document.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"

namespace kestrel::test {
namespace {

constexpr char kQueue[] = "tk51";
constexpr int kJobTimeoutSeconds = 60;

// Whether `user` may write `path`, asked of the kernel by a child running as
// that user.
bool UserCanWrite(const passwd& user, const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool can = ::setgid(user.pw_gid) == 0 && ::setuid(user.pw_uid) == 0 &&
                     ::access(path.c_str(), W_OK) == 0;
    ::_exit(can ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The step of `cmake --install` into the system that makes the filter's log
// lp's, run on the test build's log.
bool RunLogInstallStep() {
  const CommandResult step = RunCommand(
      {KESTREL_CMAKE, "-DKESTREL_INSTALL_LOG_PATH=" + FilterLogPath(),
       "-DCMAKE_INSTALL_PREFIX=/usr", "-P", KESTREL_SOURCE_DIR "/cmake/install_log.cmake"});
  const std::string out(step.out.begin(), step.out.end());
  EXPECT_EQ(step.exit_status, 0) << out << step.err;
  EXPECT_NE(out.find("owned by lp:adm, mode 0640"), std::string::npos) << out << step.err;
  return step.exit_status == 0;
}

// Under a cupsd started as root the filter runs as lp, which cannot create
// files in the log's directory: the log file is made for it by the install
// step. Otherwise cupsd runs the filter as this user, and the filter makes
// the log itself.
bool PrepareFilterLog() {
  const std::string path = FilterLogPath();
  std::remove(path.c_str());
  if (::geteuid() != 0) return true;
  if (!RunLogInstallStep()) return false;
  const passwd* lp = ::getpwnam("lp");
  EXPECT_NE(lp, nullptr) << "no user lp to run the filters as";
  if (lp == nullptr) return false;
  const bool writable = UserCanWrite(*lp, path);
  EXPECT_TRUE(writable) << "lp cannot write " << path
                        << ": every directory above it must be searchable by lp";
  return writable;
}

// The page of the test receipt whose mark `copy` carries, 0 for none. A
// dither leaves some dots of the solid mark out.
int PageOf(const PrintedCopy& copy, int pages) {
  for (int page = 1; page <= pages; ++page) {
    const DotBox mark = DotsOf(PageMarkBox(page), -3);
    if (copy.DotsIn(mark) * 10 >= static_cast<uint64_t>(mark.area()) * 9) return page;
  }
  return 0;
}

class CupsdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ready());
    ASSERT_TRUE(PrepareFilterLog());
    cupsd_ = std::make_unique<PrivateCupsd>(sandbox_);
    ASSERT_TRUE(cupsd_->running());
    const CommandResult added =
        RunCommand({KESTREL_LPADMIN, "-p", kQueue, "-E", "-v", "file:" + device_, "-P",
                    KESTREL_SOURCE_DIR "/ppd/kestrel-tk51.ppd"},
                   cupsd_->ClientEnvironment());
    ASSERT_EQ(added.exit_status, 0) << added.err;
  }

  // Prints a test receipt of `pages` pages with lp and `lp_options`, waits for
  // the job to end, and reads the device file; `job_id` is set to the job's id.
  PrintedJob PrintWithLp(int pages, const std::vector<std::string>& lp_options, int& job_id) {
    const std::string pdf = sandbox_.Path("receipt.pdf");
    EXPECT_TRUE(WriteTestPdf(pdf, pages));
    PrintedJob job = PrintFileWithLp(pdf, lp_options, job_id);
    EXPECT_EQ(job.stray_commands, 0u) << "commands outside the page framing";
    return job;
  }

  // Prints `pdf` with lp and `lp_options`, as PrintWithLp; on continuous
  // paper the bands have no framing.
  PrintedJob PrintFileWithLp(const std::string& pdf, const std::vector<std::string>& lp_options,
                             int& job_id) {
    std::vector<std::string> argv{KESTREL_LP, "-d", kQueue};
    argv.insert(argv.end(), lp_options.begin(), lp_options.end());
    argv.push_back(pdf);
    const CommandResult lp = RunCommand(argv, cupsd_->ClientEnvironment());
    EXPECT_EQ(lp.exit_status, 0) << lp.err;
    job_id = LpJobId(std::string(lp.out.begin(), lp.out.end()), kQueue);
    EXPECT_GT(job_id, 0) << "no job id from lp";

    const std::optional<ipp_jstate_t> state = cupsd_->WaitForJob(job_id, kJobTimeoutSeconds);
    EXPECT_EQ(state, IPP_JSTATE_COMPLETED)
        << (state ? "the job ended unprinted" : "the job did not end in time") << "\n"
        << cupsd_->ErrorLogTail();
    PrintedJob job = ReadPrintedJob(ReadFile(device_));
    EXPECT_FALSE(job.fault) << *job.fault;
    return job;
  }

  CupsSandbox sandbox_;
  const std::string device_ = sandbox_.Path("device.prn");
  std::unique_ptr<PrivateCupsd> cupsd_;
};

TEST_F(CupsdTest, LpPrintsAPdfWithJobOptionsAndTheFilterLogsTheJob) {
  constexpr int kPages = 3;
  int job_id = 0;
  const PrintedJob job =
      PrintWithLp(kPages, {"-o", "MediaType=2", "-o", "Darkness=4", "-o", "PrintMode=2"}, job_id);
  EXPECT_EQ(job.media_code, 0x30);
  EXPECT_EQ(job.darkness, 4);
  ASSERT_EQ(job.copies.size(), size_t{kPages});
  for (int page = 1; page <= kPages; ++page) {
    const PrintedCopy& copy = job.copies[size_t(page - 1)];
    EXPECT_EQ(copy.width_bytes, 80u);
    EXPECT_EQ(PageOf(copy, kPages), page);
    const DotBox grey = DotsOf(kGreyBox, -3);
    EXPECT_NEAR(double(copy.DotsIn(grey)) / double(grey.area()), 0.5, 0.02)
        << "the fine dither of PrintMode 2 on page " << page;
  }

  const std::vector<std::string> log = ReadLog(FilterLogPath());
  const auto logged = [&log](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(logged(std::string("argv[0]:") + kQueue));
  EXPECT_TRUE(logged("argv[1]:" + std::to_string(job_id)));
  EXPECT_TRUE(logged("doc->mediaType = 2"));
  EXPECT_TRUE(logged("doc->mode = 2"));
  EXPECT_TRUE(logged("doc->darkness = 4"));
  ASSERT_FALSE(log.empty()) << "the filter wrote no log under cupsd";
  EXPECT_EQ(log.back(), "Exit main");
}

// Queue defaults set with lpadmin -o reach every job, one sent without any
// option too.
TEST_F(CupsdTest, LpadminOptionsAreTheQueuesDefaults) {
  const CommandResult set =
      RunCommand({KESTREL_LPADMIN, "-p", kQueue, "-o", "MediaType=2", "-o", "Darkness=3"},
                 cupsd_->ClientEnvironment());
  ASSERT_EQ(set.exit_status, 0) << set.err;
  int job_id = 0;
  const PrintedJob job = PrintWithLp(1, {}, job_id);
  EXPECT_EQ(job.media_code, 0x30);
  EXPECT_EQ(job.darkness, 3);
  EXPECT_EQ(job.copies.size(), 1u);
}

// On continuous paper a page that CUPS centred on the queue's 80 x 297 mm
// page starts at its content: the blank top is trimmed by default, as the
// blank bottom is, to the 3 mm (24 rows) margin kept above the first dot. A
// designed top margin is kept with SavePaperUp=0 and a page of the document's
// size. Labels and mark paper are not trimmed: they keep CUPS's centring.
TEST_F(CupsdTest, AReceiptStartsAtItsContentOnContinuousPaper) {
  struct Case {
    const char* name;
    double width_mm, height_mm, top_mm;  // the document, its first ink
    std::vector<std::string> lp_options;
    int64_t blank_rows;  // above the first dot
  };
  // On labels the 160 mm page lies (297 - 160) / 2 mm below the top: 548
  // rows, and its own 8 mm above the bar.
  const Case cases[] = {
      {"an 80 x 160 mm receipt", 80, 160, 8, {}, 24},
      {"an A4 letter", 210, 297, 25, {}, 24},
      {"a receipt designed with 5 mm above its content", 80, 160, 5, {}, 24},
      {"the 5 mm kept at the document's size",
       80,
       160,
       5,
       {"-o", "SavePaperUp=0", "-o", "PageSize=Custom.80x160mm"},
       40},
      {"gap labels are not trimmed", 80, 160, 8, {"-o", "MediaType=2"}, 548 + 64},
      {"mark labels are not trimmed", 80, 160, 8, {"-o", "MediaType=4"}, 548 + 64},
      {"paper without alignment is not trimmed", 80, 160, 8, {"-o", "MediaType=3"}, 548 + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = sandbox_.Path("document.pdf");
    ASSERT_TRUE(WriteDocumentPdf(pdf, c.width_mm, c.height_mm, c.top_mm));
    int job_id = 0;
    const PrintedCopy paper = PaperOf(PrintFileWithLp(pdf, c.lp_options, job_id));
    ASSERT_GT(paper.Dots(), 0u);
    EXPECT_NEAR(double(paper.Extent().row0), double(c.blank_rows), 1);
  }
}

// A run of the filter as root (the README's example without CUPS) leaves its
// log root's; the install step makes it lp's again, and the next job under
// cupsd writes it.
TEST_F(CupsdTest, LogLeftByARootRunIsWrittenAfterTheInstallStep) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: only a cupsd started as root runs the filter as lp";
  const std::string path = FilterLogPath();
  std::remove(path.c_str());
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string line = "2026-01-01 00:00:00 left by a run as root\r\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
    ::close(fd);
  }
  ASSERT_TRUE(RunLogInstallStep());
  struct stat made{};
  ASSERT_EQ(::stat(path.c_str(), &made), 0);
  const passwd* lp = ::getpwnam("lp");
  const group* adm = ::getgrnam("adm");
  ASSERT_NE(lp, nullptr);
  ASSERT_NE(adm, nullptr);
  EXPECT_EQ(made.st_uid, lp->pw_uid);
  EXPECT_EQ(made.st_gid, adm->gr_gid);
  EXPECT_EQ(made.st_mode & 07777, 0640u);

  int job_id = 0;
  PrintWithLp(1, {"-o", "MediaType=2"}, job_id);
  const std::vector<std::string> log = ReadLog(path);
  ASSERT_FALSE(log.empty()) << "the filter wrote no log under cupsd";
  EXPECT_NE(std::find(log.begin(), log.end(), "argv[1]:" + std::to_string(job_id)), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "left by a run as root"), log.end());
  EXPECT_EQ(log.back(), "Exit main");
}

struct CopiesCase {
  const char* name;
  std::vector<std::string> lp_options;
  std::vector<int> pages;  // the printed pages, in paper order
  // The filter's log of the raster pages it got, with their NumCopies: who
  // made the copies.
  std::vector<std::string> raster_pages;
};

void PrintTo(const CopiesCase& copies, std::ostream* out) { *out << copies.name; }
std::string CopiesName(const ::testing::TestParamInfo<CopiesCase>& copies) {
  return copies.param.name;
}

class CupsdCopiesTest : public CupsdTest, public ::testing::WithParamInterface<CopiesCase> {};

// Two copies of a two-page PDF print every page exactly twice, whoever makes
// the copies: the filter repeating each page by the raster's NumCopies (the
// PPD's cupsManualCopies False has pdftopdf leave uncollated copies to it), or
// pdftopdf when they must be collated.
TEST_P(CupsdCopiesTest, EveryPageIsPrintedExactlyAsOftenAsAsked) {
  constexpr int kPages = 2;
  int job_id = 0;
  std::vector<std::string> options{"-o", "MediaType=2"};
  options.insert(options.end(), GetParam().lp_options.begin(), GetParam().lp_options.end());
  const PrintedJob job = PrintWithLp(kPages, options, job_id);

  std::vector<int> printed;
  for (const PrintedCopy& copy : job.copies) printed.push_back(PageOf(copy, kPages));
  EXPECT_EQ(printed, GetParam().pages);
  for (const PrintedCopy& copy : job.copies) {
    const auto same_page = [&copy](const PrintedCopy& other) { return other.bits == copy.bits; };
    EXPECT_EQ(std::count_if(job.copies.begin(), job.copies.end(), same_page), 2)
        << "a copy that is not the same dots as one other";
  }
  std::vector<std::string> raster_pages;
  for (const std::string& line : ReadLog(FilterLogPath()))
    if (line.starts_with("PAGE: ")) raster_pages.push_back(line);
  EXPECT_EQ(raster_pages, GetParam().raster_pages);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CupsdCopiesTest,
    ::testing::Values(
        CopiesCase{"TwoUncollated", {"-n", "2"}, {1, 1, 2, 2}, {"PAGE: 1 2", "PAGE: 2 2"}},
        CopiesCase{"TwoCollated",
                   {"-n", "2", "-o", "collate=true"},
                   {1, 2, 1, 2},
                   {"PAGE: 1 1", "PAGE: 2 1", "PAGE: 3 1", "PAGE: 4 1"}}),
    CopiesName);

}  // namespace
}  // namespace kestrel::test
