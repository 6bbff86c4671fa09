// The filter's log file as the job's log sink, and WriteLog's formatting.
#include "filter/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <ios>
#include <string>

#include "core/job_context.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"

namespace kestrel::test {
namespace {

// The job context the filter makes for its log file.
JobContext LoggingTo(LogFile& log) {
  JobContext job;
  job.log = [&log](std::string_view line) { AppendLogLine(log, line); };
  return job;
}

TEST(Log, EveryLineStampedAndEndedWithCrLf) {
  const std::string path = TempPath("log");
  LogFile log;
  InitLog(log, path.c_str());
  const JobContext job = LoggingTo(log);
  WriteLog(job, "value %d of %s", 42, "x");
  WriteLog(job, "%s", "");
  CloseLog(log);
  EXPECT_EQ(ReadLog(path), (std::vector<std::string>{"value 42 of x", ""}));
  const std::vector<uint8_t> raw = ReadFile(path);
  ASSERT_EQ(raw.size(), 2u * 20u + 13u + 4u);
  EXPECT_EQ(raw[4], '-');
  EXPECT_EQ(raw[19], ' ');
}

// A message longer than WriteLog's own buffer (an argument of any length)
// arrives whole.
TEST(Log, LongMessagesArriveWhole) {
  const std::string path = TempPath("log");
  LogFile log;
  InitLog(log, path.c_str());
  const JobContext job = LoggingTo(log);
  for (size_t length : {510u, 511u, 512u, 5000u}) {
    const std::string text(length, 'a');
    WriteLog(job, "argv[%d]:%s", 6, text.c_str());
  }
  CloseLog(log);
  EXPECT_EQ(ReadLog(path),
            (std::vector<std::string>{
                "argv[6]:" + std::string(510, 'a'), "argv[6]:" + std::string(511, 'a'),
                "argv[6]:" + std::string(512, 'a'), "argv[6]:" + std::string(5000, 'a')}));
}

TEST(Log, EachRunEmptiesTheFile) {
  const std::string path = WriteFile("log", std::string("an earlier job\r\n"));
  LogFile log;
  InitLog(log, path.c_str());
  WriteLog(LoggingTo(log), "this job");
  CloseLog(log);
  EXPECT_EQ(ReadLog(path), std::vector<std::string>{"this job"});
}

// The log holds user names, job titles and options: one the filter creates
// is for its owner and group only, less what the umask takes away.
TEST(Log, CreatedLogIsReadableByOwnerAndGroupOnly) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
    const std::string path = TempPath("log");
    const mode_t old_mask = ::umask(mask);
    LogFile log;
    InitLog(log, path.c_str());
    ::umask(old_mask);
    WriteLog(LoggingTo(log), "a line");
    CloseLog(log);
    struct stat made{};
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0640 & ~mask) << "umask " << std::oct << mask;
    EXPECT_EQ(ReadLog(path), std::vector<std::string>{"a line"});
    std::remove(path.c_str());
  }
}

// A log that exists keeps its owner and mode, as the installation made them.
TEST(Log, ExistingLogKeepsItsMode) {
  const std::string path = WriteFile("log", std::string("an earlier job\r\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  LogFile log;
  InitLog(log, path.c_str());
  WriteLog(LoggingTo(log), "this job");
  CloseLog(log);
  struct stat kept{};
  ASSERT_EQ(::stat(path.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadLog(path), std::vector<std::string>{"this job"});
}

TEST(Log, UnopenableOrClosedLogDoesNothing) {
  LogFile log;
  InitLog(log, "/nonexistent-directory/kestrel.log");
  EXPECT_EQ(log.pLogFile, nullptr);
  AppendLogLine(log, "lost");
  InitLog(log, nullptr);
  EXPECT_EQ(log.pLogFile, nullptr);
  CloseLog(log);
  CloseLog(log);
  WriteLog(JobContext{}, "lost");  // a job without a log: nothing to call
}

// The descriptors this process has open.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// A log closes its file when it goes away, on whichever way out of the run.
TEST(Log, ClosesItselfWhenItGoesAway) {
  const std::string path = TempPath("log");
  const size_t before = OpenDescriptors();
  {
    LogFile log;
    InitLog(log, path.c_str());
    ASSERT_NE(log.pLogFile, nullptr);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    AppendLogLine(log, "the last line");
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(ReadLog(path), std::vector<std::string>{"the last line"});
}

}  // namespace
}  // namespace kestrel::test
