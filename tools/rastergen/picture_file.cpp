/*
 * Loads a picture file into 8-bit grey pixels, choosing the format by content and not by file
 * name. ReadPicture opens the file, looks at its first bytes and passes the repositioned file to
 * ReadPng or ReadPgm. Both check the size before allocating pixels, collect them in a local buffer
 * and assign the caller's picture only as their last step, so a failure leaves it untouched. Each
 * failure puts its explanation in `reason`.
 */
#include "picture_file.h"

#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kestrel::rastergen {
namespace {

// Closes the file on every return path; unique_ptr does not call it for a null pointer, so a
// failed open is fine.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Checks a picture's size against the limits; `reason` says why not.
bool SizeIsReadable(uint64_t width, uint64_t height, std::string& reason) {
  if (width == 0 || height == 0) {
    reason = "the picture is empty (" + std::to_string(width) + " x " + std::to_string(height) +
             " pixels)";
    return false;
  }
  // The arguments are 64-bit, so the product cannot wrap once both sides are within their limits.
  // The pixel limit of 268435456 is the tighter one for wide pictures: at 65536 across it allows
  // 4096 rows.
  if (width > kMaxWidth || height > kMaxHeight || width * height > kMaxPixels) {
    reason = "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) +
             " pixels; at most " + std::to_string(kMaxWidth) + " x " + std::to_string(kMaxHeight) +
             " and " + std::to_string(kMaxPixels) + " pixels)";
    return false;
  }
  return true;
}

// Reads the picture through libpng's simplified reader, which takes every
// colour type and bit depth to 8-bit grey and composites transparency on the
// background given.
bool ReadPng(FILE* file, Picture& picture, std::string& reason) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file)) {
    reason = std::string("not a readable PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  // The header alone supplies the size, so an oversized picture is refused before any memory is
  // taken for it.
  if (!SizeIsReadable(image.width, image.height, reason)) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(size_t{image.width} * image.height);
  const png_color white{255, 255, 255};
  // A row stride of 0 means tightly packed rows, which matches the buffer of width * height bytes.
  // libpng releases its own state when this succeeds.
  if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr)) {
    reason = std::string("the PNG cannot be read: ") + image.message;
    png_image_free(&image);
    return false;
  }
  picture = Picture{image.width, image.height, std::move(pixels)};
  return true;
}

// The header and samples of a PGM as the format defines them: decimal numbers
// separated by any whitespace, a comment from '#' to the end of its line
// anywhere before the single whitespace that ends the header.
class PgmReader {
 public:
  explicit PgmReader(FILE* file) : file_(file) {}

  enum class Number { kRead, kMissing, kTooLarge };

  // Reads a decimal number after any whitespace and the whitespace (or end of
  // file, when `may_end` is set) that ends it.
  Number Read(uint32_t& value, uint32_t limit, bool may_end) {
    // Exactly one character after the number is consumed. In a binary file the byte after the
    // maxval's whitespace is already the first pixel, even if it looks like a space.
    int c = Get();
    while (IsSpace(c)) c = Get();
    if (c < '0' || c > '9') return Number::kMissing;
    uint64_t number = 0;
    bool too_large = false;
    for (; c >= '0' && c <= '9'; c = Get()) {
      number = number * 10 + static_cast<uint64_t>(c - '0');
      // Holding the value at the limit keeps it from overflowing however many digits follow, while
      // the rest of the number is still consumed. With limit 255, "300" goes 3, 30, 300 and is
      // held at 255.
      if (number > limit) {
        too_large = true;
        number = limit;
      }
    }
    // A number running into another character, such as "12x", counts as missing.
    if (!IsSpace(c) && !(may_end && c == EOF)) return Number::kMissing;
    value = static_cast<uint32_t>(number);
    return too_large ? Number::kTooLarge : Number::kRead;
  }

 private:
  static bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  int Get() {
    int c = std::getc(file_);
    // A comment is replaced by the line end that closes it, so it acts as whitespace and also ends
    // a number directly before it.
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != EOF) c = std::getc(file_);
    }
    return c;
  }

  FILE* file_;
};

// `maxval` samples scaled to 0..255; false naming the first sample above
// maxval.
bool ScaleSamples(std::vector<uint8_t>& pixels, uint32_t maxval, std::string& reason) {
  // All samples are checked before one is scaled, so the index and value in the message are those
  // of the file.
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] > maxval) {
      reason = "pixel " + std::to_string(i) + " is " + std::to_string(pixels[i]) +
               ", above the maxval " + std::to_string(maxval);
      return false;
    }
  }
  if (maxval == 255) return true;
  // Adding half the maxval rounds to nearest: with maxval 100, sample 50 becomes (12750 + 50) /
  // 100 = 128.
  for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>((pixel * 255u + maxval / 2) / maxval);
  return true;
}

// Expects the file to stand just after the two format characters.
bool ReadPgm(FILE* file, bool plain, Picture& picture, std::string& reason) {
  PgmReader reader(file);
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxval = 0;
  for (auto [value, name] : {std::pair{&width, "width"}, {&height, "height"}}) {
    const PgmReader::Number read = reader.Read(*value, UINT32_MAX, false);
    if (read != PgmReader::Number::kRead) {
      reason = std::string("the PGM header has ") +
               (read == PgmReader::Number::kMissing ? "no " : "too large a ") + name;
      return false;
    }
  }
  // Comes before the maxval is read, so a bad size is reported first.
  if (!SizeIsReadable(width, height, reason)) return false;
  const PgmReader::Number maxval_read = reader.Read(maxval, 65535, false);
  if (maxval_read == PgmReader::Number::kMissing) {
    reason = "the PGM header has no maxval";
    return false;
  }
  // Zero has to be refused because ScaleSamples divides by the maxval.
  if (maxval == 0 || maxval_read == PgmReader::Number::kTooLarge) {
    reason = "the PGM maxval is outside 1 to 65535";
    return false;
  }
  if (maxval > 255) {
    reason = "the PGM maxval is " + std::to_string(maxval) +
             ": only maxvals up to 255 (one byte a sample) are read";
    return false;
  }

  std::vector<uint8_t> pixels(size_t{width} * height);
  if (plain) {
    for (size_t i = 0; i < pixels.size(); ++i) {
      uint32_t sample = 0;
      // The limit is what fits in a byte, not the maxval: with maxval 100, a sample of 120 passes
      // here and is refused by ScaleSamples. The last sample may end at the end of the file
      // without whitespace.
      const PgmReader::Number read = reader.Read(sample, 255, true);
      if (read != PgmReader::Number::kRead) {
        reason =
            read == PgmReader::Number::kMissing
                ? "the picture ends after " + std::to_string(i) + " of " +
                      std::to_string(pixels.size()) + " pixels"
                : "pixel " + std::to_string(i) + " is above the maxval " + std::to_string(maxval);
        return false;
      }
      pixels[i] = static_cast<uint8_t>(sample);
    }
  } else {
    // Bytes after the last pixel are left unread and are not an error.
    const size_t got = std::fread(pixels.data(), 1, pixels.size(), file);
    if (got != pixels.size()) {
      reason = "the picture ends after " + std::to_string(got) + " of " +
               std::to_string(pixels.size()) + " bytes of pixels";
      return false;
    }
  }
  if (!ScaleSamples(pixels, maxval, reason)) return false;
  picture = Picture{width, height, std::move(pixels)};
  return true;
}

}  // namespace

bool ReadPicture(const std::string& path, Picture& picture, std::string& reason) {
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  unsigned char magic[8] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, file.get());
  // Separates a failed read from a file that is merely shorter than eight bytes, which is still
  // examined below.
  if (std::ferror(file.get())) {
    reason = std::strerror(errno);
    return false;
  }
  if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
    // libpng expects to read the signature itself, so the file goes back to its start.
    std::rewind(file.get());
    return ReadPng(file.get(), picture, reason);
  }
  if (got >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '2')) {
    // Up to eight bytes were consumed, which may include part of the width; reading resumes right
    // after the format characters.
    std::fseek(file.get(), 2, SEEK_SET);
    return ReadPgm(file.get(), magic[1] == '2', picture, reason);
  }
  reason = got == 0 ? "the file is empty" : "not a PNG or PGM picture";
  return false;
}

}  // namespace kestrel::rastergen
