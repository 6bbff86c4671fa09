// The printer stream of whole jobs, as digests recorded from the plain page
// pipeline before any work on its speed: a faster reading, halftoning,
// transform or output path must give every byte back exactly. The pictures
// are drawn here and written with libcups at test time; they must not
// change, or the digests lose their meaning. When a digest does not match,
// the test decodes the filter's stream and that of the same job through the
// page pipeline in process (rows read one at a time, the whole picture, no
// buffered sink) and names the first command in which they differ.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/print_job.h"
#include "preview/stream_decoder.h"
#include "settings/settings.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel {
namespace {

using preview::Command;
using preview::CommandKind;
using test::Bytes;
using test::RasterPage;

// What a command is, for a message: its kind, where it starts and what it
// carries.
std::string Describe(const Command& c) {
  std::string text = preview::CommandName(c.kind);
  char detail[96];
  switch (c.kind) {
    case CommandKind::kPrologue:
      std::snprintf(detail, sizeof detail, " (media code %02x, darkness %u)", c.media_code,
                    unsigned{c.darkness});
      break;
    case CommandKind::kFeed:
      std::snprintf(detail, sizeof detail, " of %u dots", unsigned{c.feed_dots});
      break;
    case CommandKind::kBand:
      std::snprintf(detail, sizeof detail, " of %u bytes x %u rows", c.width_bytes, c.rows);
      break;
    default: detail[0] = '\0';
  }
  text += detail;
  std::snprintf(detail, sizeof detail, " at byte %zu", c.offset);
  return text + detail;
}

// Where two streams first differ, decoded command by command: "command N:
// got ..., want ..." with the first differing row of a band; empty when they
// are the same.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  if (got == want) return "";
  const preview::DecodedStream a = preview::DecodeStream(got);
  const preview::DecodedStream b = preview::DecodeStream(want);
  const size_t common = std::min(a.commands.size(), b.commands.size());
  for (size_t i = 0; i < common; ++i) {
    const Command& x = a.commands[i];
    const Command& y = b.commands[i];
    const bool same_bytes =
        x.length == y.length &&
        std::equal(got.begin() + long(x.offset), got.begin() + long(x.offset + x.length),
                   want.begin() + long(y.offset));
    if (x.kind == y.kind && same_bytes) continue;
    std::string text =
        "command " + std::to_string(i) + ": got " + Describe(x) + ", want " + Describe(y);
    if (x.kind == CommandKind::kBand && y.kind == CommandKind::kBand &&
        x.width_bytes == y.width_bytes && x.rows == y.rows) {
      for (uint32_t r = 0; r < x.rows; ++r) {
        const auto row_x = preview::BandRow(got, x, r);
        const auto row_y = preview::BandRow(want, y, r);
        if (std::equal(row_x.begin(), row_x.end(), row_y.begin())) continue;
        text += "; first differing row " + std::to_string(r) + " of the band";
        break;
      }
    }
    return text;
  }
  std::string text = "got " + std::to_string(a.commands.size()) + " commands, want " +
                     std::to_string(b.commands.size());
  if (a.commands.size() > common) text += "; the first extra: " + Describe(a.commands[common]);
  if (b.commands.size() > common) text += "; the first missing: " + Describe(b.commands[common]);
  if (a.error) text += "; got: " + a.error->message;
  if (b.error) text += "; want: " + b.error->message;
  return text;
}

// The same job through the page pipeline in this process, the plainest way:
// the settings from the options without a PPD, every page read a row at a
// time into its whole picture, the stream into memory.
Bytes InProcessStream(const Bytes& raster, const char* option_text) {
  DocSettings doc{};
  cups_option_t* options = nullptr;
  const int count = cupsParseOptions(option_text, 0, &options);
  set_pstops_options(doc, count, options, nullptr, JobContext{});
  cupsFreeOptions(count, options);

  const std::string path = test::WriteFile("reference.ras", raster);
  cups_file_t* input = cupsFileOpen(path.c_str(), "r");
  cups_raster_t* reader = cupsRasterOpen(cupsFileNumber(input), CUPS_RASTER_READ);
  const JobContext job;
  VectorSink out;
  PrintJob printer(doc, out, job);
  printer.StartDocument();
  cups_page_header2_t header;
  while (cupsRasterReadHeader2(reader, &header) && header.cupsHeight != 0 &&
         header.cupsBytesPerLine != 0) {
    const auto size = PictureSizeFor(header.cupsBytesPerLine, header.cupsHeight);
    GrayPage picture = size ? GrayPage::Allocate(*size, BufferKind::GrayPage, job) : GrayPage();
    if (!picture) break;
    std::memset(picture.data(), 255, picture.pixels());
    for (uint32_t r = 0; r < header.cupsHeight; ++r) {
      if (cupsRasterReadPixels(reader, picture.row(int32_t(r)), header.cupsBytesPerLine) == 0) {
        // What came of the row stays; the rest of it is white again.
        break;
      }
    }
    const int32_t copies = int32_t(std::min(header.NumCopies, 9999u));
    if (printer.PrintPicture(std::move(picture), copies).outcome == PageOutcome::NoMemory) break;
  }
  printer.EndDocument();
  cupsRasterClose(reader);
  cupsFileClose(input);
  return out.Bytes();
}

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
  std::vector<uint8_t> Fixtures::* input;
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
  const uint64_t digest = Digest(run.out);
  if (digest == c.digest) return;
  const Bytes reference = InProcessStream(Inputs().*c.input, c.options);
  const std::string where = FirstDifference(run.out, reference);
  ADD_FAILURE() << c.options << ": the stream (" << run.out.size() << " bytes) has digest "
                << Hex(digest) << ", recorded " << Hex(c.digest)
                << ".\nThe page pipeline in process "
                << (Digest(reference) == c.digest ? "still gives the recorded stream"
                                                  : "gives a changed stream too")
                << (where.empty() ? ", the same as the filter's."
                                  : "; the filter's differs from it at " + where);
}

// The message of a digest that does not match names the first command that
// differs, and the row of a band.
TEST(StreamDigestMessage, NamesTheFirstCommandThatDiffers) {
  const Bytes prologue = test::Prologue(0x10, 0x01);
  const Bytes trailer{0x10, 0xFF, 0xF1, 0x45};
  Bytes band(3 * 4, 0x11);
  const Bytes want = test::Cat({prologue, test::BandHeader(3, 4), band, trailer});
  band[2 * 3 + 1] = 0x12;  // row 2
  const Bytes got = test::Cat({prologue, test::BandHeader(3, 4), band, trailer});
  EXPECT_EQ(FirstDifference(got, want),
            "command 1: got band of 3 bytes x 4 rows at byte 15, want band of 3 bytes x 4 rows at "
            "byte 15; first differing row 2 of the band");
  const Bytes fed =
      test::Cat({prologue, Bytes{0x1B, 0x4A, 0x28}, test::BandHeader(3, 4), band, trailer});
  EXPECT_EQ(FirstDifference(fed, got),
            "command 1: got feed of 40 dots at byte 15, want band of 3 bytes x 4 rows at byte 15");
  EXPECT_EQ(FirstDifference(got, got), "");
  EXPECT_EQ(FirstDifference(Bytes(got.begin(), got.end() - 4), got),
            "got 2 commands, want 3; the first missing: document trailer at byte 35");
}

std::string CaseName(const ::testing::TestParamInfo<Case>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Jobs, StreamDigest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace kestrel
