#include "filter/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ios>

#include "support/raster_fixture.h"
#include "support/run_filter.h"

namespace kestrel::test {
namespace {

TEST(Log, EveryLineStampedAndEndedWithCrLf) {
  const std::string path = TempPath("log");
  InitLog(path.c_str());
  EXPECT_EQ(WriteLog("value %d of %s", 42, "x"), 13);
  EXPECT_EQ(WriteLog("%s", ""), 0);
  CloseLog();
  EXPECT_EQ(ReadLog(path), (std::vector<std::string>{"value 42 of x", ""}));
  const std::vector<uint8_t> raw = ReadFile(path);
  ASSERT_EQ(raw.size(), 2u * 20u + 13u + 4u);
  EXPECT_EQ(raw[4], '-');
  EXPECT_EQ(raw[19], ' ');
}

TEST(Log, EachRunEmptiesTheFile) {
  const std::string path = WriteFile("log", std::string("an earlier job\r\n"));
  InitLog(path.c_str());
  WriteLog("this job");
  CloseLog();
  EXPECT_EQ(ReadLog(path), std::vector<std::string>{"this job"});
}

// The log holds user names, job titles and options: one the filter creates
// is for its owner and group only, less what the umask takes away.
TEST(Log, CreatedLogIsReadableByOwnerAndGroupOnly) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
    const std::string path = TempPath("log");
    const mode_t old_mask = ::umask(mask);
    InitLog(path.c_str());
    ::umask(old_mask);
    WriteLog("a line");
    CloseLog();
    struct stat made {};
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
  InitLog(path.c_str());
  WriteLog("this job");
  CloseLog();
  struct stat kept {};
  ASSERT_EQ(::stat(path.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadLog(path), std::vector<std::string>{"this job"});
}

TEST(Log, UnopenableOrClosedLogDoesNothing) {
  InitLog("/nonexistent-directory/kestrel.log");
  EXPECT_EQ(WriteLog("lost"), -1);
  CloseLog();
  InitLog(nullptr);
  EXPECT_EQ(WriteLog("lost"), -1);
  CloseLog();
  EXPECT_EQ(WriteLog("lost"), -1);
}

}  // namespace
}  // namespace kestrel::test
