// Documents printed direct: the pages of a PDF file, a PNG image or a JPEG
// image, each turned into a grey page picture the size of the job's media at
// 8 dots per millimetre (203.2 dpi), placed by the IPP print-scaling and
// orientation-requested rules.
//
// The document is read by a child process (the kestrel-render program) that
// runs under limits on its processor time, its memory and the wall-clock time
// of each page, so that a crash, a hang or a runaway allocation inside a
// document library ends that document only. The child sends the pages back
// through a pipe; every record and size it sends is checked here before it is
// used, as if it came from outside. With a RendererPool in the request, a PNG
// or JPEG document is read by a renderer that serves one document after
// another (renderer_pool.h), under the same limits for each document.
//
//   documents::Request request;
//   request.format = documents::Format::Pdf;
//   request.media = documents::MediaFromHundredthsMm(8000, 0, 0, 0, 0, 0);
//   request.renderer = "/usr/libexec/kestrel/kestrel-render";
//   request.job = job;  // the job's log, cancellation and allocation seam
//   documents::Document doc;
//   GrayPage page;
//   if (doc.Open(path, request)) {
//     while (doc.NextPage(page)) Print(page, doc.copies());
//   }
//   if (doc.error().kind != documents::ErrorKind::None)
//     Abort(documents::JobStateReason(doc.error().kind), doc.error().message);
//
// A page is the page pipeline's grey picture, one byte per dot, 0 black to
// 255 white; both its sides are multiples of 8 (the media size rounded up,
// the padding white).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_context.h"
#include "core/pages.h"

namespace kestrel::documents {

enum class ParseResult;
class RendererPool;
class RendererProcess;

// The printer's resolution: 8 dots per millimetre.
inline constexpr int32_t kDotsPerMm = 8;
inline constexpr double kDotsPerInch = 203.2;

enum class Format { Pdf, Png, Jpeg };
// The format of a MIME media type: application/pdf, image/png, image/jpeg.
bool FormatFromMimeType(std::string_view mime_type, Format& format);

// IPP print-scaling. Sizes are compared with the printable area (the media
// less its margins); proportions are always kept, and the page is centred.
//   Auto     a page larger than the printable area is scaled to Fit, on
//            labels and the roll, borderless or not; a page that fits prints
//            at its own size.
//   AutoFit  the same as Auto.
//   Fill     scaled up or down to cover the whole media; what overflows is cut.
//   Fit      scaled up or down to the largest size within the printable area.
//   None     its own size; what overflows the media is cut.
enum class Scaling { Auto, AutoFit, Fill, Fit, None };
// The value of an IPP print-scaling keyword ("auto", "auto-fit", ...).
bool ScalingFromKeyword(std::string_view keyword, Scaling& scaling);

// IPP orientation-requested, the enum values of IPP. Landscape turns the
// content a quarter turn counter-clockwise on the media, ReverseLandscape a
// quarter turn clockwise, ReversePortrait a half turn. None turns a page that
// is wider than long a quarter turn counter-clockwise when the media is longer
// than wide (a continuous roll counts as longer), and leaves it otherwise.
// A PDF page's own /Rotate applies first.
enum class Orientation : int32_t {
  Portrait = 3,
  Landscape = 4,
  ReverseLandscape = 5,
  ReversePortrait = 6,
  None = 7,
};
// The Orientation of an IPP enum value (3 to 7).
bool OrientationFromEnum(int32_t value, Orientation& orientation);

// The media in dots. A length of 0 is a continuous roll: each page is as long
// as its content (plus the top and bottom margins) and only the width bounds
// the scaling.
struct Media {
  int32_t width = 0;
  int32_t length = 0;
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};
// Media from IPP media-col sizes and margins in hundredths of a millimetre,
// rounded to the nearest dot. A length of 0 gives a continuous roll.
Media MediaFromHundredthsMm(int32_t width, int32_t length, int32_t left, int32_t right, int32_t top,
                            int32_t bottom);

// Widest media, longest fixed media and longest page on a continuous roll, in
// dots: 1 m across, 8.2 m long.
inline constexpr int32_t kMaxMediaWidth = 8000;
inline constexpr int32_t kMaxMediaLength = 65536;

// Pages first to last of the document, counted from 1.
struct PageRange {
  int32_t first = 1;
  int32_t last = 1;
};

struct Limits {
  int32_t cpu_seconds = 60;                     // processor time for the whole document
  int32_t page_seconds = 30;                    // wall-clock wait for each page
  int64_t memory_bytes = int64_t{1} << 30;      // the child's address space
  int64_t document_bytes = int64_t{256} << 20;  // the largest document file
  int64_t image_pixels = int64_t{1} << 25;      // the largest PNG or JPEG image
};

// Whether the child's memory is limited: not in builds with
// AddressSanitizer, whose shadow memory needs an unlimited address space.
bool ChildMemoryLimited();

// Test seam: makes the child fail in a chosen way once it has started.
enum class Fault { None, Abort, Hang, Spin, Exhaust };

struct Request {
  Format format = Format::Pdf;
  Media media;
  Scaling scaling = Scaling::Auto;
  Orientation orientation = Orientation::Portrait;
  std::vector<PageRange> ranges;  // empty: every page; an image is one page
  int32_t copies = 1;             // handed back by Document::copies()
  Limits limits;
  std::string renderer;  // path of the kestrel-render program
  // Where a PNG or JPEG document finds a renderer that served documents
  // before (renderer_pool.h); null: each document gets a renderer of its own.
  RendererPool* renderers = nullptr;
  // The job's context: its log receives the child's diagnostic lines (the
  // document library's messages), its cancellation is asked while waiting
  // for a page (and ends the document as Cancelled), and its allocation seam
  // applies to the pages' pictures.
  JobContext job;
  Fault fault = Fault::None;
};

enum class ErrorKind {
  None,
  Format,       // damaged, truncated, or not of the format it was sent as
  Password,     // a PDF that needs a password to open
  Unprintable,  // too large, or the renderer crashed, hung or ran out of its limits
  Cancelled,    // `cancelled` said so
};
// The IPP job-state-reasons keyword of an error ("document-format-error",
// "document-password-error", "document-unprintable-error"); "none" for None
// and "job-canceled-by-user" for Cancelled.
const char* JobStateReason(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::None;
  std::string message;  // one sentence for job-state-message and the job's log
};

// One document read by a child process: one of its own, or one of the
// request's pool. Not copyable; the destructor ends and reaps a child still
// in the middle of the document.
class Document {
 public:
  Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // Starts the child on the file at `path` (or hands the file to one of the
  // pool's); false with error() set when the request is not usable or the
  // child cannot start.
  bool Open(const std::string& path, const Request& request);
  // The next selected page as a picture the size of the media, read straight
  // into its picture from the child; false at the end of the document
  // (error() kind None) or on an error (error() set). A page whose picture
  // cannot be had ends the document as Unprintable.
  bool NextPage(GrayPage& page);
  // The number in the document (from 1) of the page NextPage last gave.
  int32_t page_number() const { return page_number_; }
  int32_t copies() const { return copies_; }
  const Error& error() const { return error_; }

 private:
  struct Child;
  bool Fail(ErrorKind kind, std::string message);
  bool ChildFailed(ParseResult result, const std::string& detail);
  bool RequestUsable(const Request& request);
  bool Served(const std::vector<std::string>& args) const;
  void Attach(std::unique_ptr<RendererProcess> process, RendererPool* pool);
  bool StartChild(const std::string& path, std::vector<std::string> args);
  bool StartServed(const std::string& path, const std::vector<std::string>& args);
  ParseResult ReadHello();
  bool Greeted();
  bool Greeted(ParseResult hello);
  void EndedCleanly();
  void EndedWithError();

  Request request_;
  std::unique_ptr<Child> child_;
  Error error_;
  int32_t page_number_ = 0;
  int32_t copies_ = 1;
};

}  // namespace kestrel::documents
