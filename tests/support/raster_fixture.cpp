#include "support/raster_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "raster/grey_raster_header.h"

namespace kestrel::test {

RasterPage RasterPage::Filled(uint32_t bytes_per_line, uint32_t height, uint8_t grey,
                              uint32_t copies) {
  RasterPage page;
  page.bytes_per_line = bytes_per_line;
  page.height = height;
  page.copies = copies;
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
    cups_page_header2_t header = headers[i];
    EXPECT_TRUE(cupsRasterWriteHeader2(raster, &header)) << "page " << i;
    if (i < rows_per_page.size() && !rows_per_page[i].empty()) {
      std::vector<uint8_t> pixels = rows_per_page[i];
      EXPECT_EQ(cupsRasterWritePixels(raster, pixels.data(), static_cast<unsigned>(pixels.size())),
                pixels.size());
    }
  }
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

std::string TempPath(const std::string& name) {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (char& c : test) {
    if (c == '/') c = '_';
  }
  return ::testing::TempDir() + "kestrel-" + std::to_string(::getpid()) + "-" + test + "-" +
         std::to_string(counter++) + "-" + name;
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
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

}  // namespace kestrel::test
