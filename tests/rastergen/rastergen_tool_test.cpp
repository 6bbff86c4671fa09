// Runs the kestrel-rastergen program itself on a picture and reads its raster
// back with libcups.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include "support/raster_fixture.h"
#include "support/run_program.h"

namespace kestrel::test {
namespace {

// The program's name goes in front because argv[0] is not an argument; callers pass only what
// follows it.
ProgramRun RunRastergen(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"kestrel-rastergen"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(KESTREL_RASTERGEN_BINARY, argv, EnvironmentWith({}));
}

struct RasterRead {
  cups_page_header2_t header{};
  std::vector<uint8_t> pixels;
};

// Returns the pages that could be read. If the file cannot be opened the list is empty, so callers
// must check the page count before relying on the loop over the pages.
std::vector<RasterRead> ReadRaster(const std::string& path) {
  std::vector<RasterRead> pages;
  const int fd = ::open(path.c_str(), O_RDONLY);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  RasterRead page;
  // The header call returns 0 at the end of the file as well as on an error, so a damaged later
  // page shows up as a missing one.
  while (raster != nullptr && cupsRasterReadHeader2(raster, &page.header)) {
    // The buffer is sized from the header just read, since the pixel call must take exactly this
    // page's bytes for the next header to be found.
    page.pixels.resize(size_t{page.header.cupsBytesPerLine} * page.header.cupsHeight);
    EXPECT_EQ(
        cupsRasterReadPixels(raster, page.pixels.data(), static_cast<unsigned>(page.pixels.size())),
        page.pixels.size());
    pages.push_back(page);
  }
  // Closing the raster stream does not close the descriptor, so that is done separately and
  // afterwards.
  if (raster != nullptr) cupsRasterClose(raster);
  if (fd >= 0) ::close(fd);
  return pages;
}

TEST(RastergenTool, WritesAPngAsGreyPagesOnWhite) {
  // Black, transparent and white pixels over two rows.
  const std::vector<uint8_t> grey_alpha{0, 255, 0, 0, 255, 255, 0, 0, 0, 255, 255, 255};
  const std::string png = TempPath("label.png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 3;
  image.height = 2;
  image.format = PNG_FORMAT_GA;
  ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, grey_alpha.data(), 0, nullptr));

  const std::string out = TempPath("label.ras");
  // Two pages are asked for from one picture, so both must come back with the same header and
  // pixels.
  const ProgramRun run = RunRastergen({"--image", png, "--pages", "2", "--compressed", out});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<RasterRead> pages = ReadRaster(out);
  ASSERT_EQ(pages.size(), 2u);
  for (const RasterRead& page : pages) {
    EXPECT_EQ(page.header.cupsWidth, 3u);
    EXPECT_EQ(page.header.cupsHeight, 2u);
    EXPECT_EQ(page.header.cupsBitsPerPixel, 8u);
    // No resolution is given on the command line, so this is the tool's default.
    EXPECT_EQ(page.header.HWResolution[0], 203u);
    // The first row is black, transparent, white and the second transparent, black, white;
    // transparent pixels turn white.
    EXPECT_EQ(page.pixels, (std::vector<uint8_t>{0, 255, 255, 255, 0, 255}));
  }
}

TEST(RastergenTool, NamesTheFileAndTheReasonWhenItCannotRead) {
  const std::string text = WriteFile("label.txt", "not a picture\n");
  // The header promises 4 x 4 = 16 bytes and two follow.
  const std::string cut = WriteFile("label.pgm", "P5\n# label\n4 4\n255\n\x01\x02");
  const std::string out = TempPath("label.ras");
  // The first element spells out std::pair so that the type of the list can be deduced.
  for (const auto& [path, reason] : {std::pair{text, "not a PNG or PGM picture"},
                                     {cut, "the picture ends after 2 of 16 bytes of pixels"}}) {
    const ProgramRun run = RunRastergen({"--image", path, out});
    EXPECT_EQ(run.exit_status, 1);
    // The whole of stderr is compared, so an extra warning would fail as well.
    EXPECT_EQ(run.err, "kestrel-rastergen: cannot read " + path + ": " + reason + "\n");
    EXPECT_TRUE(run.out.empty());
  }
  // access returns 0 for a file that exists, so any other result means that no output was left
  // behind.
  EXPECT_NE(::access(out.c_str(), F_OK), 0) << "an output was written for a refused picture";
}

}  // namespace
}  // namespace kestrel::test
