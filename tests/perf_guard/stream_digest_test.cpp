// The printer stream of whole jobs, as digests recorded from the plain page
// pipeline before any work on its speed: a faster reading, halftoning,
// transform or output path must give every byte back exactly. The pictures
// are drawn here and written with libcups at test time; they must not
// change, or the digests lose their meaning.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/raster_fixture.h"
#include "support/run_filter.h"

namespace kestrel {
namespace {

using test::RasterPage;

// FNV-1a, 64 bits.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3u;
  }
  return hash;
}

std::string Hex(uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

// A small deterministic scramble, so that the pictures need no random source.
uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// A receipt: white, with blank margins on all four sides (120 rows top, 200
// bottom, 40 columns left, 56 right), lines of glyph-like strokes in black
// and three greys that the thresholds and dithers treat differently, and a
// grey ramp every 500 rows.
RasterPage Receipt(uint32_t width, uint32_t height) {
  RasterPage page = RasterPage::Filled(width, height, 255);
  const uint32_t left = 40, right = width - 56, top = 120, bottom = height - 200;
  static constexpr uint8_t kInks[4] = {0, 0, 140, 200};
  for (uint32_t r = top; r < bottom; ++r) {
    const uint32_t line = (r - top) / 40, in_line = (r - top) % 40;
    if ((r - top) % 500 < 20) {
      for (uint32_t c = left; c < right; ++c)
        page.at(r, c) = static_cast<uint8_t>((c - left) * 255 / (right - left));
      continue;
    }
    if (in_line >= 24) continue;
    for (uint32_t c = left; c < right; ++c) {
      const uint32_t glyph = (c - left) / 18, in_glyph = (c - left) % 18;
      if (in_glyph >= 12) continue;
      const uint32_t shape = Mix(line * 977u + glyph);
      if (shape % 11 == 0) continue;                           // a space
      const uint32_t cell = (in_line / 8) * 3 + in_glyph / 4;  // 3 x 3 cells of 4 x 8
      if ((shape >> (cell + 4)) & 1) page.at(r, c) = kInks[(shape >> 20) & 3];
    }
  }
  return page;
}

// A photo-like page: a diagonal gradient with a soft round spot, every grey.
RasterPage Photo(uint32_t width, uint32_t height) {
  RasterPage page = RasterPage::Filled(width, height, 255);
  const int64_t cx = width / 3, cy = height / 2, radius2 = int64_t{height} * height / 9;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      int64_t v = (int64_t{r} * 255 / height + int64_t{c} * 255 / width) / 2;
      const int64_t d2 = (r - cy) * (r - cy) + (c - cx) * (c - cx);
      if (d2 < radius2) v += (radius2 - d2) * 160 / radius2;
      page.at(r, c) = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
  return page;
}

// Grey noise: every row differs from the one above it, so no compressed row
// is a repeat of the last.
RasterPage Noise(uint32_t width, uint32_t height) {
  RasterPage page = RasterPage::Filled(width, height, 255);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) page.at(r, c) = static_cast<uint8_t>(Mix(r * width + c));
  return page;
}

// A label: a frame, bars of a barcode, a grey box; `n` moves the bars.
RasterPage Label(uint32_t width, uint32_t height, uint32_t n, uint32_t copies = 1) {
  RasterPage page = RasterPage::Filled(width, height, 255, copies);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      const bool frame = r < 16 || c < 16 || r + 16 >= height || c + 16 >= width;
      const bool bars =
          r >= 100 && r < 400 && c >= 80 && c + 80 < width && Mix(c / 6 + n * 131) % 3 == 0;
      const bool box = r >= 600 && r < 900 && c >= 200 && c < 600;
      if (frame || bars) page.at(r, c) = 0;
      if (box) page.at(r, c) = static_cast<uint8_t>(60 + (r + c) % 120);
    }
  }
  return page;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

struct Fixtures {
  std::vector<uint8_t> receipt, receipt_compressed, photo, photo_compressed, labels,
      labels_compressed, odd, cut, cut_compressed, noise_cut_compressed;
};

const Fixtures& Inputs() {
  static const Fixtures fixtures = [] {
    Fixtures f;
    const RasterPage receipt = Receipt(576, 5000);
    f.receipt = test::RasterBytes({receipt});
    f.receipt_compressed = test::RasterBytes({receipt}, CUPS_RASTER_WRITE_COMPRESSED);
    f.photo = test::RasterBytes({Photo(576, 1200)});
    f.photo_compressed = test::RasterBytes({Photo(576, 1200)}, CUPS_RASTER_WRITE_COMPRESSED);
    const std::vector<RasterPage> labels{Label(832, 1216, 0), Label(832, 1216, 1, 2),
                                         Label(832, 1216, 2)};
    f.labels = test::RasterBytes(labels);
    f.labels_compressed = test::RasterBytes(labels, CUPS_RASTER_WRITE_COMPRESSED);
    // Rows that do not fill whole bytes of dots, and a height off the 8s.
    f.odd = test::RasterBytes({Photo(100, 1001), Receipt(300, 997)});
    // The input ends 276 bytes into row 2999 of 5000, and inside a compressed row.
    f.cut = Cut(f.receipt, f.receipt.size() - 2000 * 576 - 300);
    f.cut_compressed = Cut(f.receipt_compressed, f.receipt_compressed.size() * 3 / 5 + 7);
    // A compressed row cut short keeps the part that came.
    f.noise_cut_compressed = Cut(test::RasterBytes({Noise(576, 400)}, CUPS_RASTER_WRITE_COMPRESSED),
                                 1800 + 200 * 590 + 211);
    return f;
  }();
  return fixtures;
}

struct Case {
  const char* name;
  std::vector<uint8_t> Fixtures::*input;
  const char* options;
  uint64_t digest;
};

// Recorded from the filter before its speed work, one run per case. The
// trimmed receipts and the odd sizes, pages narrower than the paper, were
// recorded again when such pages came to be widened to the paper before
// their centring shift: each page of the new streams is the narrow page
// printed unshifted, moved whole to the middle of a 72-byte row.
const Case kCases[] = {
    {"receipt_mode0", &Fixtures::receipt, "PrintMode=0 PageSize=w204h35433", 0x569c14cbef91f127u},
    {"receipt_mode1", &Fixtures::receipt, "PrintMode=1 PageSize=w204h35433", 0x4ad3f08410d8c1b7u},
    {"receipt_mode2", &Fixtures::receipt, "PrintMode=2 PageSize=w204h35433", 0x5f3bff5afec22920u},
    {"receipt_mode3", &Fixtures::receipt, "PrintMode=3 PageSize=w204h35433", 0xbb2eee287c7def5fu},
    {"receipt_mode4", &Fixtures::receipt, "PrintMode=4 PageSize=w204h35433", 0xf2cf4eb8635aff5eu},
    {"receipt_compressed_mode0", &Fixtures::receipt_compressed, "PrintMode=0 PageSize=w204h35433",
     0x569c14cbef91f127u},
    {"receipt_compressed_mode4", &Fixtures::receipt_compressed, "PrintMode=4 PageSize=w204h35433",
     0xf2cf4eb8635aff5eu},
    {"receipt_savepaper15_mode2", &Fixtures::receipt,
     "PrintMode=2 SavePaper=15 PageSize=w204h35433", 0x454871004e944aceu},
    {"receipt_savepaper_down_right_mode0", &Fixtures::receipt,
     "PrintMode=0 SavePaper=6 PageSize=w204h35433", 0x952c323c2c870ef7u},
    {"receipt_rotate1_mode1", &Fixtures::receipt, "PrintMode=1 Rotate=1 PageSize=w204h35433",
     0x8a9bdbfc1a129cefu},
    {"receipt_rotate2_fit_mode0", &Fixtures::receipt, "PrintMode=0 Rotate=2 PageSize=w204h35433",
     0x3fd2142eb6cd5e8au},
    {"receipt_rotate3_fit_mode4", &Fixtures::receipt, "PrintMode=4 Rotate=3 PageSize=w204h35433",
     0xa9debcc3e5b1700cu},
    {"receipt_rotate2_wide_paper_mode0", &Fixtures::receipt,
     "PrintMode=0 Rotate=2 PageSize=w1800h2000", 0xcc8babd1854c6259u},
    {"receipt_rotate3_wide_paper_mode2", &Fixtures::receipt,
     "PrintMode=2 Rotate=3 PageSize=w1800h2000", 0x949a70fed76c50e6u},
    {"receipt_negative_mirror_mode3", &Fixtures::receipt,
     "PrintMode=3 ImgNegative=1 ImgMirror=1 PageSize=w204h35433", 0xb373f8e56df87ee7u},
    {"receipt_rotate2_savepaper15_mode2", &Fixtures::receipt,
     "PrintMode=2 Rotate=2 SavePaper=15 PageSize=w204h35433", 0x90315b64b211bdebu},
    {"photo_mode0", &Fixtures::photo, "PrintMode=0 PageSize=w204h35433", 0x4568ec3ee04e2667u},
    {"photo_mode1", &Fixtures::photo, "PrintMode=1 PageSize=w204h35433", 0x94ac5acdefd750bfu},
    {"photo_mode2", &Fixtures::photo, "PrintMode=2 PageSize=w204h35433", 0x45146a118e3da9b5u},
    {"photo_mode3", &Fixtures::photo, "PrintMode=3 PageSize=w204h35433", 0x18d660851df69a7eu},
    {"photo_mode4", &Fixtures::photo, "PrintMode=4 PageSize=w204h35433", 0x3f52918b2fbf35c8u},
    {"photo_fit_by_height_centred_mode4", &Fixtures::photo, "PrintMode=4 PageSize=w204h144",
     0xaa79e7e4fcb7e3dau},
    {"photo_fit_by_width_mode2", &Fixtures::photo, "PrintMode=2 PageSize=w144h842",
     0x3dd7be62746c73d1u},
    {"photo_offset_mode0", &Fixtures::photo,
     "PrintMode=0 Horizontal=2 Vertical=3 PageSize=w204h35433", 0xe8e258688d6e2cabu},
    {"photo_offset_back_mode3", &Fixtures::photo,
     "PrintMode=3 Horizontal=-3 Vertical=-5 PageSize=w204h35433", 0x7deb898ef17e09ffu},
    {"labels_mode0", &Fixtures::labels, "PrintMode=0 MediaType=2 PageSize=w295h434",
     0xdad5d783121814c4u},
    {"labels_mode4", &Fixtures::labels, "PrintMode=4 MediaType=1 PageSize=w295h434",
     0xfb6e98bf9db54851u},
    {"labels_narrow_centred_mode2", &Fixtures::labels, "PrintMode=2 MediaType=5",
     0x662df5f9bfd4cb24u},
    {"odd_sizes_mode0", &Fixtures::odd, "PrintMode=0 PageSize=w204h35433", 0x10f2ae53e64309a2u},
    {"odd_sizes_mode4", &Fixtures::odd, "PrintMode=4 PageSize=w204h35433", 0x8f00e7e57ff59a3cu},
    {"odd_sizes_rotate2_mode3", &Fixtures::odd, "PrintMode=3 Rotate=2 PageSize=w204h35433",
     0x09e01876c424a2cfu},
    {"photo_compressed_mode4", &Fixtures::photo_compressed, "PrintMode=4 PageSize=w204h35433",
     0x3f52918b2fbf35c8u},
    {"labels_compressed_mode2", &Fixtures::labels_compressed,
     "PrintMode=2 MediaType=2 PageSize=w295h434", 0xc0c15130dc7a104cu},
    {"noise_cut_compressed_mode0", &Fixtures::noise_cut_compressed,
     "PrintMode=0 PageSize=w204h35433", 0xced74d4955f55fe0u},
    {"cut_mode0", &Fixtures::cut, "PrintMode=0 PageSize=w204h35433", 0xd85a760ac0ebbb2fu},
    {"cut_mode4", &Fixtures::cut, "PrintMode=4 PageSize=w204h35433", 0x2bd489b83c8439f8u},
    {"cut_compressed_mode0", &Fixtures::cut_compressed, "PrintMode=0 PageSize=w204h35433",
     0xe49b471b8bbb46efu},
};

class StreamDigest : public ::testing::TestWithParam<Case> {};

TEST_P(StreamDigest, MatchesTheRecordedStream) {
  const Case& c = GetParam();
  const test::FilterRun run = test::RunFilterOnRaster(Inputs().*c.input, c.options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Hex(Digest(run.out)), Hex(c.digest)) << c.options << ", " << run.out.size() << " bytes";
}

std::string CaseName(const ::testing::TestParamInfo<Case>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Jobs, StreamDigest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace kestrel
