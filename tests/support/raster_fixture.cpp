/*
 * Builds raster streams through libcups and manages the temporary files that tests use. A page
 * description becomes a header and a block of rows, libcups writes them to a file, and the file is
 * read back as bytes. Paths come from a gtest listener that creates a directory on first use and
 * removes it when the test or the program ends. Its mutex guards the directory names, and a
 * process-wide counter keeps file names apart.
 */
#include "support/raster_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "raster/grey_raster_header.h"

namespace kestrel::test {

RasterPage RasterPage::Filled(uint32_t bytes_per_line, uint32_t height, uint8_t grey,
                              uint32_t copies) {
  RasterPage page;
  page.bytes_per_line = bytes_per_line;
  page.height = height;
  page.copies = copies;
  // One factor is widened first so that the product is computed in size_t instead of wrapping at
  // 32 bits.
  page.pixels.assign(size_t{bytes_per_line} * height, grey);
  return page;
}

cups_page_header2_t GreyHeader(const RasterPage& page) {
  return GreyRasterHeader(page.bytes_per_line, page.height, page.copies);
}

std::vector<uint8_t> RasterBytesFromHeaders(const std::vector<cups_page_header2_t>& headers,
                                            const std::vector<std::vector<uint8_t>>& rows_per_page,
                                            cups_mode_t mode) {
  const std::string path = TempPath("raster");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0) << path;
  cups_raster_t* raster = cupsRasterOpen(fd, mode);
  EXPECT_NE(raster, nullptr);
  for (size_t i = 0; i < headers.size(); ++i) {
    // libcups takes a non-const header pointer, so it works on a copy and the caller's header
    // stays as it was.
    cups_page_header2_t header = headers[i];
    EXPECT_TRUE(cupsRasterWriteHeader2(raster, &header)) << "page " << i;
    // A page with no rows, or with no entry in rows_per_page, gets its header alone. Row data is
    // not checked against the header, which lets a test build a truncated page.
    if (i < rows_per_page.size() && !rows_per_page[i].empty()) {
      std::vector<uint8_t> pixels = rows_per_page[i];
      EXPECT_EQ(cupsRasterWritePixels(raster, pixels.data(), static_cast<unsigned>(pixels.size())),
                pixels.size());
    }
  }
  // The raster stream is closed before the descriptor it writes to, because cupsRasterClose leaves
  // that descriptor open. Reading back comes last, when the file is complete.
  cupsRasterClose(raster);
  ::close(fd);
  return ReadFile(path);
}

std::vector<uint8_t> RasterBytes(const std::vector<RasterPage>& pages, cups_mode_t mode) {
  std::vector<cups_page_header2_t> headers;
  std::vector<std::vector<uint8_t>> rows;
  for (const auto& page : pages) {
    headers.push_back(GreyHeader(page));
    rows.push_back(page.pixels);
  }
  return RasterBytesFromHeaders(headers, rows, mode);
}

namespace {

// Each test's files live in a directory of its own under the temporary
// directory, made at the test's first TempPath and removed when the test ends;
// files made outside a test share one directory, removed when the program
// ends. With KESTREL_KEEP_TEST_FILES set (to anything but 0) nothing is
// removed, and a failed test says where its files are.
class TestFiles : public ::testing::EmptyTestEventListener {
 public:
  std::string Dir() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // gtest returns null here when no test is running, for example during static initialisation,
    // and the program-wide directory is used then.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string& dir = info ? test_dir_ : program_dir_;
    if (dir.empty()) dir = MakeDir(info);
    return dir;
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A test that never asked for a path has no directory, so there is nothing to remove or
    // report.
    if (test_dir_.empty()) return;
    if (Keep()) {
      if (info.result()->Failed())
        std::fprintf(stderr, "test files kept in %s\n", test_dir_.c_str());
    } else {
      Remove(test_dir_);
      if (info.result()->Failed())
        std::fprintf(stderr, "test files removed; KESTREL_KEEP_TEST_FILES=1 keeps them\n");
    }
    // Cleared whether or not the files were kept, so that the next test makes a directory of its
    // own instead of reusing this one.
    test_dir_.clear();
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!program_dir_.empty() && !Keep()) Remove(program_dir_);
    program_dir_.clear();
  }

 private:
  static bool Keep() {
    const char* keep = std::getenv("KESTREL_KEEP_TEST_FILES");
    // Unset, empty and "0" mean remove; other values, even "no", keep the files.
    return keep != nullptr && *keep != '\0' && std::string(keep) != "0";
  }

  static void Remove(const std::string& dir) {
    std::error_code error;
    // The error_code form reports a failed removal without throwing, so cleanup trouble is printed
    // but does not end the test run.
    std::filesystem::remove_all(dir, error);
    if (error) std::fprintf(stderr, "cannot remove %s: %s\n", dir.c_str(), error.message().c_str());
  }

  // Searchable by all: under a cupsd started as root the filters run as lp
  // and read the test's files.
  static std::string MakeDir(const ::testing::TestInfo* info) {
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    for (char& c : test) {
      // Parameterised tests have slashes in their names, which would read as directories:
      // "Sizes/Page.Fits/3" becomes "Sizes_Page.Fits_3".
      if (c == '/') c = '_';
    }
    // Bounds the directory name, as a long test name could otherwise exceed the file system's
    // limit for one path component.
    test.resize(std::min<size_t>(test.size(), 120));
    std::string pattern =
        ::testing::TempDir() + "kestrel-" + std::to_string(::getpid()) + "-" + test + "-XXXXXX";
    // mkdtemp replaces the X characters inside pattern itself and creates the directory with mode
    // 0700, so the wider mode has to be set afterwards.
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
      ADD_FAILURE() << "cannot make a directory like " << pattern;
      return ::testing::TempDir();
    }
    return pattern + "/";
  }

  std::mutex mutex_;
  std::string test_dir_;
  std::string program_dir_;
};

TestFiles& Files() {
  // Registration happens once, on the first call. The pointer is never deleted here because
  // gtest's list deletes the listener.
  static TestFiles* const files = [] {
    auto* listener = new TestFiles;  // owned by gtest's listener list
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    return listener;
  }();
  return *files;
}

// Listening from the start, so that a test whose first file comes late is
// seen ending too.
[[maybe_unused]] const bool kFilesListening = (Files(), true);

}  // namespace

std::string TempPath(const std::string& name) {
  static std::atomic<int> counter{0};
  // The counter is shared by the whole process, so asking twice for "raster" gives names such as
  // "0-raster" and "1-raster". Only the directory is created, not the file.
  return Files().Dir() + std::to_string(counter++) + "-" + name;
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = TempPath(name);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string WriteFile(const std::string& name, const std::string& text) {
  return WriteFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector, with no failure recorded, so callers
  // cannot tell it from an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

}  // namespace kestrel::test
