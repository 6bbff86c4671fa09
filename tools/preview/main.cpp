// kestrel-preview: shows what a kestrel printer stream holds, as a listing of
// its commands and, on request, as a picture of the paper.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "preview/listing.h"
#include "preview/png_render.h"
#include "preview/stream_decoder.h"

namespace kestrel::preview {
namespace {

constexpr int kExitSound = 0;
constexpr int kExitStreamFault = 1;
constexpr int kExitUsage = 2;
// Streams larger than this are refused rather than read into memory.
constexpr size_t kMaxStreamBytes = size_t{1} << 30;

constexpr char kUsage[] =
    "usage: kestrel-preview [--summary] [--png FILE] [STREAM]\n"
    "Lists the commands of a kestrel printer stream read from STREAM, or from\n"
    "standard input when STREAM is missing or \"-\", and ends with their counts.\n"
    "  --summary   print the counts only\n"
    "  --png FILE  also draw what the paper would show into FILE\n"
    "Exit status: 0 for a whole, sound stream; 1 when the stream is cut short,\n"
    "malformed or holds bytes the printer does not know; 2 for a usage, input or\n"
    "output error.\n";

struct Options {
  bool summary_only = false;
  std::optional<std::string> png_path;
  std::string input = "-";
};

// Reads the command line; nothing on a usage error (already reported).
std::optional<Options> ParseArguments(int argc, char** argv, bool& help) {
  Options options;
  bool have_input = false;
  // --help only sets a flag and parsing goes on, so a bad argument after it is still a usage
  // error.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--summary") {
      options.summary_only = true;
    } else if (arg == "--png" && i + 1 < argc) {
      // The next argument is taken as the file name whatever it looks like, so "--png --summary"
      // names a file "--summary". A --png in last place has no name to take and ends in the error
      // branch.
      options.png_path = argv[++i];
    } else if (arg.starts_with("--png=") && arg.size() > 6) {
      // "--png=" is 6 characters long, so the name starts at index 6; with nothing after the sign
      // the length test fails and the argument is reported.
      options.png_path = arg.substr(6);
    } else if ((arg == "-" || !arg.starts_with("-")) && !have_input) {
      options.input = arg;
      // Recorded apart from the value, since an explicit "-" equals the default yet must still
      // make a second stream name an error.
      have_input = true;
    } else {
      std::fprintf(stderr, "kestrel-preview: unexpected argument \"%s\"\n%s", arg.c_str(), kUsage);
      return std::nullopt;
    }
  }
  return options;
}

// Reads the whole stream; nothing on failure (already reported).
std::optional<std::vector<uint8_t>> ReadStream(const std::string& input) {
  const bool from_stdin = input == "-";
  std::FILE* file = from_stdin ? stdin : std::fopen(input.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "kestrel-preview: cannot open %s: %s\n", input.c_str(),
                 std::strerror(errno));
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got = 0;
  // The size is tested before each append, so the vector can pass the limit by at most one chunk.
  // That overshoot is what the check below detects, while a stream of exactly kMaxStreamBytes is
  // accepted.
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= kMaxStreamBytes)
    bytes.insert(bytes.end(), chunk, chunk + got);
  // The error flag must be read before fclose, after which the stream may no longer be used. It
  // also tells a failed read from a plain end of file, as fread returns 0 for both.
  const bool failed = std::ferror(file) != 0;
  if (!from_stdin) std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "kestrel-preview: cannot read %s\n", input.c_str());
    return std::nullopt;
  }
  if (bytes.size() > kMaxStreamBytes) {
    std::fprintf(stderr, "kestrel-preview: %s is larger than %zu bytes\n", input.c_str(),
                 kMaxStreamBytes);
    return std::nullopt;
  }
  return bytes;
}

// Reports every fault of the stream on standard error; true when there was one.
bool ReportFaults(const std::string& name, const std::vector<uint8_t>& bytes,
                  const DecodedStream& decoded, const StreamSummary& summary) {
  std::optional<StreamError> error = decoded.error;
  // The document check runs only when decoding reached the end, so a stream that stopped early
  // gets the decoder's message and not a second one about what is missing after it.
  if (!error) error = CheckDocument(decoded.commands, bytes.size());
  if (error)
    std::fprintf(stderr, "kestrel-preview: %s: %s\n", name.c_str(), error->message.c_str());
  // Unknown runs don't stop decoding, so they are looked for separately and can be reported in
  // addition to the error above. The total comes from the summary, the offset from the first such
  // command.
  const auto unknown =
      std::find_if(decoded.commands.begin(), decoded.commands.end(),
                   [](const Command& c) { return c.kind == CommandKind::kUnknown; });
  if (unknown == decoded.commands.end()) return error.has_value();
  std::fprintf(stderr,
               "kestrel-preview: %s: %llu bytes not understood, the first at offset %zu (0x%zx)\n",
               name.c_str(), static_cast<unsigned long long>(summary.unknown_bytes),
               unknown->offset, unknown->offset);
  return true;
}

// Reads the arguments, then the whole stream, then decodes, lists and optionally draws it. A
// decoding error does not end the run: the listing, counts and picture are still made from the
// commands found before it. All of these steps get the same bytes that were decoded, because
// commands refer to them by offset.
int Run(int argc, char** argv) {
  bool help = false;
  const std::optional<Options> options = ParseArguments(argc, argv, help);
  if (!options) return kExitUsage;
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitSound;
  }
  const std::optional<std::vector<uint8_t>> bytes = ReadStream(options->input);
  if (!bytes) return kExitUsage;
  const std::string name = options->input == "-" ? "standard input" : options->input;

  const DecodedStream decoded = DecodeStream(*bytes);
  const StreamSummary summary = SummarizeStream(*bytes, decoded.commands);
  if (!options->summary_only) std::fputs(FormatListing(*bytes, decoded).c_str(), stdout);
  std::fputs(FormatSummary(summary).c_str(), stdout);
  // Standard output is buffered and standard error is not, so without the flush the fault messages
  // could appear ahead of the listing when both go to one place.
  std::fflush(stdout);

  int status = ReportFaults(name, *bytes, decoded, summary) ? kExitStreamFault : kExitSound;
  if (options->png_path) {
    if (const auto failure = RenderPaperPng(*bytes, decoded.commands, *options->png_path)) {
      std::fprintf(stderr, "kestrel-preview: %s\n", failure->c_str());
      // A failed picture replaces the stream's own status, so a faulty stream whose picture also
      // fails exits with 2, not 1.
      status = kExitUsage;
    }
  }
  return status;
}

}  // namespace
}  // namespace kestrel::preview

int main(int argc, char** argv) { return kestrel::preview::Run(argc, argv); }
