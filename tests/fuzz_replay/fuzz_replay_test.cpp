// Replays the fuzz corpora (fuzz/corpus/<target>/) and the inputs that once
// made a target fail (fuzz/regressions/<target>/) through the target
// functions, so that a fault once found stays found in the normal suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/document_target.h"
#include "fuzz/targets.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

std::string PrintName(const ::testing::TestParamInfo<Target>& target) { return target.param.name; }
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

std::vector<fs::path> Inputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(KESTREL_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryInputRunsClean) {
  const auto files = Inputs(GetParam().name);
  ASSERT_FALSE(files.empty()) << "no corpus for " << GetParam().name;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // A buffer of exactly the input's size, as libFuzzer hands it over, so that
    // the sanitizer build sees a read one byte past it.
    auto exact = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    EXPECT_EQ(GetParam().run(exact.get(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(Target{"raster", fuzz::FuzzRaster},
                                           Target{"settings", fuzz::FuzzSettings},
                                           Target{"page_size", fuzz::FuzzPageSize},
                                           Target{"preview", fuzz::FuzzPreview},
                                           Target{"documents", fuzz::FuzzDocuments}),
                         PrintName);

}  // namespace
}  // namespace kestrel
