#include "cups/cups_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "support/raster_fixture.h"

extern char** environ;

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::set<std::string> replaced;
  for (const std::string& entry : extra) replaced.insert(entry.substr(0, entry.find('=')));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (replaced.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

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
  const std::string out_path = TempPath("stdout");
  const std::string err_path = TempPath("stderr");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = MergedEnvironment(env);
  auto arg_pointers = Pointers(args);
  auto env_pointers = Pointers(environment);

  CommandResult result;
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, args[0].c_str(), &files, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&files);
  EXPECT_EQ(spawned, 0) << "cannot start " << args[0];
  if (spawned == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out_path);
    result.err = ReadText(err_path);
  }
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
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
