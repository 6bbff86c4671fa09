// The README's example of the filter run by hand, read from README.md as it
// stands and run in a directory of its own laid out like the checkout with its
// build tree: the label it prints lies whole on the printer's paper.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preview/stream_decoder.h"
#include "support/raster_fixture.h"
#include "support/run_program.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// The indented block of README.md's section `section` that holds a line
// containing `marker`, one command a line; empty when there is none.
std::vector<std::string> ReadmeBlock(const std::string& section, const std::string& marker) {
  std::ifstream readme(KESTREL_SOURCE_DIR "/README.md");
  std::vector<std::string> block;
  bool in_section = false;
  bool found = false;
  std::string line;
  while (std::getline(readme, line)) {
    if (line.starts_with("## ")) {
      in_section = line == "## " + section;
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("    ")) {
      block.push_back(line.substr(4));
      found = found || line.find(marker) != std::string::npos;
    } else if (!block.empty()) {
      if (found) return block;
      block.clear();
    }
  }
  return found ? block : std::vector<std::string>{};
}

// Links `program`, a file of the build tree, to the same place under `build`.
void LinkFromBuildTree(const fs::path& build, const std::string& program) {
  const fs::path relative = fs::relative(program, KESTREL_BINARY_DIR);
  fs::create_directories((build / relative).parent_path());
  fs::create_symlink(program, build / relative);
}

// Dots of every band, and the leftmost and rightmost columns that hold one.
struct Dots {
  uint32_t width_bytes = 0;
  uint32_t rows = 0;
  int64_t first_column = -1;
  int64_t last_column = -1;
};

Dots DotsOf(const std::vector<uint8_t>& stream, const preview::DecodedStream& decoded) {
  Dots dots;
  for (const preview::Command& c : decoded.commands) {
    if (c.kind != preview::CommandKind::kBand) continue;
    dots.width_bytes = std::max(dots.width_bytes, c.width_bytes);
    dots.rows += c.rows;
    for (uint32_t r = 0; r < c.rows; ++r) {
      const auto row = preview::BandRow(stream, c, r);
      for (int64_t x = 0; x < int64_t{c.width_bytes} * 8; ++x) {
        if ((row[size_t(x / 8)] & (0x80 >> (x % 8))) == 0) continue;
        if (dots.first_column < 0 || x < dots.first_column) dots.first_column = x;
        dots.last_column = std::max(dots.last_column, x);
      }
    }
  }
  return dots;
}

TEST(ReadmeExample, TheLabelPrintsOnThePrintersPaper) {
  const std::vector<std::string> commands = ReadmeBlock("The filter", "build/label.prn");
  ASSERT_FALSE(commands.empty()) << "README.md's section The filter has no label example";

  // The checkout's samples and PPD, and the build tree's programs where the
  // README names them; what the example writes stays in this directory.
  const fs::path dir = TempPath("readme");
  fs::create_directories(dir);
  fs::create_symlink(KESTREL_SOURCE_DIR "/samples", dir / "samples");
  fs::create_symlink(KESTREL_SOURCE_DIR "/ppd", dir / "ppd");
  for (const std::string& program :
       {std::string(KESTREL_FILTER_BINARY), std::string(KESTREL_RASTERGEN_BINARY),
        std::string(KESTREL_PREVIEW_BINARY)}) {
    LinkFromBuildTree(dir / "build", program);
  }

  // The build step is this test's own dependencies.
  std::string script = "set -e\ncd '" + dir.string() + "'\n";
  for (const std::string& command : commands) {
    if (!command.starts_with("cmake ")) script += command + "\n";
  }
  const ProgramRun run =
      RunProgram("/bin/bash", {"bash", "-c", script}, EnvironmentWith({}, {"PPD"}));
  ASSERT_EQ(run.exit_status, 0) << script << run.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "build/label-paper.png")) << "no picture of the paper";

  const std::vector<uint8_t> stream = ReadFile(dir / "build/label.prn");
  const preview::DecodedStream decoded = preview::DecodeStream(stream);
  ASSERT_FALSE(decoded.error) << decoded.error->message;
  EXPECT_FALSE(preview::CheckDocument(decoded.commands, stream.size()));
  // samples/label.png is 400 x 240 dots, its frame 6 dots inside its edges.
  // The PPD's default paper is 80 mm, the printer's widest: 640 dots, the
  // label in their middle from dot 120.
  const Dots dots = DotsOf(stream, decoded);
  EXPECT_EQ(dots.width_bytes, 80u);
  EXPECT_EQ(dots.rows, 240u);
  EXPECT_EQ(dots.first_column, 120 + 6);
  EXPECT_EQ(dots.last_column, 120 + 400 - 7);
}

}  // namespace
}  // namespace kestrel::test
