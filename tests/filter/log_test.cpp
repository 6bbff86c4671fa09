#include "filter/log.h"

#include <gtest/gtest.h>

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
