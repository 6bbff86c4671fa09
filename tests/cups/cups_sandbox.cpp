#include "cups/cups_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Owned by root, writable by its owner only: cupsd runs no program from a
// directory that others could write to, and filters running as lp must be
// able to reach the tree.
bool MakeDirectory(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (!error) fs::permissions(path, fs::perms(0755), error);
  EXPECT_FALSE(error) << "cannot make " << path << ": " << error.message();
  return !error;
}

// Links every program of the system's ServerBin into `serverbin`, directory by
// directory, so that CUPS finds its own filters, backends and helpers there.
bool LinkSystemServerBin(const fs::path& serverbin) {
  std::error_code error;
  for (const fs::directory_entry& sub : fs::directory_iterator(KESTREL_SYSTEM_SERVERBIN, error)) {
    if (!sub.is_directory()) continue;
    const fs::path target = serverbin / sub.path().filename();
    if (!MakeDirectory(target)) return false;
    for (const fs::directory_entry& program : fs::directory_iterator(sub.path(), error)) {
      fs::create_symlink(program.path(), target / program.path().filename(), error);
      if (error) break;
    }
    if (error) break;
  }
  EXPECT_FALSE(error) << "cannot link " << KESTREL_SYSTEM_SERVERBIN << ": " << error.message();
  return !error;
}

// The freshly built filter, copied so that an installed kestrelfilter is never
// the one that runs, and so that cupsd's ownership checks see a root-owned file.
bool CopyFilter(const fs::path& serverbin) {
  const fs::path target = serverbin / "filter" / "kestrelfilter";
  std::error_code error;
  fs::remove(target, error);
  fs::copy_file(KESTREL_FILTER_BINARY, target, error);
  if (!error) fs::permissions(target, fs::perms(0755), error);
  EXPECT_FALSE(error) << "cannot copy " << KESTREL_FILTER_BINARY << ": " << error.message();
  return !error;
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.close();
  EXPECT_TRUE(file.good()) << "cannot write " << path;
  return file.good();
}

std::string CupsFilesConf(const std::string& dir) {
  std::ostringstream conf;
  conf << "ServerRoot " << dir << "/root\n"
       << "ServerBin " << dir << "/serverbin\n"
       << "DataDir " << KESTREL_SYSTEM_CUPS_DATADIR << "\n"
       << "RequestRoot " << dir << "/spool\n"
       << "TempDir " << dir << "/spool/tmp\n"
       << "CacheDir " << dir << "/cache\n"
       << "StateDir " << dir << "/state\n"
       << "AccessLog " << dir << "/log/access_log\n"
       << "ErrorLog " << dir << "/log/error_log\n"
       << "PageLog " << dir << "/log/page_log\n"
       << "Printcap " << dir << "/printcap\n"
       << "FileDevice Yes\n"
       << "SystemGroup root\n";
  // cupsd refuses to run filters as root; as root it runs them as lp, as the
  // installed driver will be run.
  if (::geteuid() == 0) conf << "User lp\nGroup lp\n";
  return conf.str();
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
  return RunProgram(argv[0], argv, EnvironmentWith(env));
}

CupsSandbox::CupsSandbox() {
  std::string pattern = ::testing::TempDir() + "kestrel-cups-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a directory like " << pattern;
    return;
  }
  dir_ = pattern;
  ready_ = Build();
}

CupsSandbox::~CupsSandbox() {
  std::error_code error;
  if (!dir_.empty()) fs::remove_all(dir_, error);
}

bool CupsSandbox::Build() {
  const fs::path dir = dir_;
  for (const char* sub : {"", "root", "serverbin", "spool", "spool/tmp", "cache", "state", "log"})
    if (!MakeDirectory(dir / sub)) return false;
  return LinkSystemServerBin(dir / "serverbin") && CopyFilter(dir / "serverbin") &&
         WriteText(cups_files_conf(), CupsFilesConf(dir_));
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace kestrel::test
