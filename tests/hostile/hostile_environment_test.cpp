// A PPD variable and an input file argument that name something other than
// a PPD or a raster file: the job still runs to a clean end, at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "filter/expected_stream.h"
#include "hostile/hostile_util.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

std::string Directory() {
  const std::string dir = test::TempPath("dir");
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

// Each is no PPD: the job prints as without one.
TEST(HostileEnvironment, PpdThatIsNoPpdFileGivesTheBuiltInSettings) {
  const test::RasterPage page = test::Pattern(40, 30);
  const test::Bytes want = test::BuiltinJob({page});
  for (const std::string& ppd : {std::string("/dev/zero"), std::string("/dev/urandom"), Directory(),
                                 test::TempPath("missing"), test::WriteFile("empty.ppd", "")}) {
    SCOPED_TRACE(ppd);
    const test::FilterRun run = test::RunFilterOnRaster(test::RasterBytes({page}), "", ppd);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "PAGE: 1 1\n");
    EXPECT_TRUE(test::HasLine(run.log, "can't param ppdfile"));
    EXPECT_TRUE(test::BytesEqual(run.out, want));
  }
}

// Each opens but holds no raster: prologue and epilogue only, and a failed
// job.
TEST(HostileEnvironment, InputFileThatIsNoRasterGivesAnEmptyDocument) {
  for (const std::string& file :
       {std::string("/dev/zero"), std::string("/dev/null"), Directory()}) {
    SCOPED_TRACE(file);
    test::FilterCall call;
    call.args = {"kestrel-test-queue", "1", "tester", "job", "1", "", file};
    const test::FilterRun run = test::RunFilter(call);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "ERROR: No pages found\n");
    EXPECT_TRUE(test::BytesEqual(run.out, test::BuiltinJob({})));
  }
}

}  // namespace
}  // namespace kestrel
