// Under a cupsd started as root the filters run as lp: the files a test makes
// for them must be within lp's reach.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/privileges.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

// Whether `user` may open `path` for reading, asked of the kernel by a child
// running as that user.
bool UserCanRead(const passwd& user, const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool can = ::setgid(user.pw_gid) == 0 && ::setuid(user.pw_uid) == 0 &&
                     ::access(path.c_str(), R_OK) == 0;
    ::_exit(can ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(LpAccess, ReadsTheFilesATestMakes) {
  KESTREL_SKIP_UNLESS_ROOT();
  const passwd* lp = ::getpwnam("lp");
  ASSERT_NE(lp, nullptr) << "no user lp";
  const std::string path = WriteFile("job.ras", RasterBytes({RasterPage::Filled(8, 8, 0)}));
  EXPECT_TRUE(UserCanRead(*lp, path))
      << "lp cannot read " << path << ": the test's directory or one above it shuts lp out";
}

}  // namespace
}  // namespace kestrel::test
