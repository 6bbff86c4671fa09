/*
 * Produces an endless run of IPP requests, from ones the server should take to damaged ones, and
 * packs such requests into one byte string and back. Next takes the oldest planned follow-up or
 * draws a new operation, and Build turns it into an encoded message with any document behind it.
 * Learn reads an answer for job and subscription ids, which later requests aim at, and plans what
 * follows a created job. It goes by last_op_, so an answer must reach it before Next is called
 * again. clean_, set by Next for each request, switches off most of the random deviations in the
 * helpers.
 */
#include "printer_app/ipp_fuzz.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <span>

#include "documents/document_files.h"
#include "printer_app/app_server.h"

namespace kestrel::test {
namespace {

using documents::test::GreyWithBlack;
using documents::test::MakePdf;
using documents::test::PdfPage;
using documents::test::PngForm;
using documents::test::WritePng;

// Bounds how deep collections nest. AddValue draws from 11 cases below this depth and from 10 at
// or past it, which leaves out the collection case. A media-col begun at depth 12 can still hold
// members at depth 13, but those cannot nest through AddValue again.
constexpr int kMaxDepth = 12;
// The number of ids kept per list. Keep drops the oldest one beyond it, so requests aim mostly at
// recent jobs and subscriptions.
constexpr size_t kKeptIds = 32;

// PAPPL's own operation that lists the drivers of the application.
constexpr auto kFindDrivers = static_cast<ipp_op_t>(0x402c);

// The operations a client may send to a printer; those that end the server
// or its printer (Shutdown, Delete-Printer) or reach beyond the machine
// (Create-Printer with a device address, Find-Devices) are left out, so that
// a run keeps testing and stays on the loopback address.
constexpr std::array kPrinterOperations = {IPP_OP_PRINT_JOB,
                                           IPP_OP_PRINT_JOB,
                                           IPP_OP_PRINT_JOB,
                                           IPP_OP_VALIDATE_JOB,
                                           IPP_OP_CREATE_JOB,
                                           IPP_OP_CREATE_JOB,
                                           IPP_OP_SEND_DOCUMENT,
                                           IPP_OP_CANCEL_JOB,
                                           IPP_OP_GET_JOB_ATTRIBUTES,
                                           IPP_OP_GET_JOBS,
                                           IPP_OP_GET_PRINTER_ATTRIBUTES,
                                           IPP_OP_HOLD_JOB,
                                           IPP_OP_RELEASE_JOB,
                                           IPP_OP_SET_PRINTER_ATTRIBUTES,
                                           IPP_OP_SET_PRINTER_ATTRIBUTES,
                                           IPP_OP_SET_PRINTER_ATTRIBUTES,
                                           IPP_OP_CANCEL_JOBS,
                                           IPP_OP_CANCEL_MY_JOBS,
                                           IPP_OP_CLOSE_JOB,
                                           IPP_OP_IDENTIFY_PRINTER,
                                           IPP_OP_CANCEL_CURRENT_JOB,
                                           IPP_OP_GET_PRINTER_SUPPORTED_VALUES,
                                           IPP_OP_PAUSE_PRINTER,
                                           IPP_OP_RESUME_PRINTER,
                                           IPP_OP_DISABLE_PRINTER,
                                           IPP_OP_ENABLE_PRINTER,
                                           IPP_OP_HOLD_NEW_JOBS,
                                           IPP_OP_RELEASE_HELD_NEW_JOBS,
                                           IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS,
                                           IPP_OP_CREATE_JOB_SUBSCRIPTIONS,
                                           IPP_OP_GET_SUBSCRIPTIONS,
                                           IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES,
                                           IPP_OP_RENEW_SUBSCRIPTION,
                                           IPP_OP_CANCEL_SUBSCRIPTION};
// Drawn when Next picks the system as the target. Build then posts to /ipp/system and AddTarget
// writes system-uri in place of printer-uri.
constexpr std::array kSystemOperations = {
    IPP_OP_GET_SYSTEM_ATTRIBUTES,  IPP_OP_GET_PRINTERS,        IPP_OP_SET_SYSTEM_ATTRIBUTES,
    IPP_OP_GET_PRINTER_ATTRIBUTES, IPP_OP_GET_NOTIFICATIONS,   IPP_OP_CREATE_SYSTEM_SUBSCRIPTIONS,
    IPP_OP_GET_SUBSCRIPTIONS,      IPP_OP_PAUSE_ALL_PRINTERS,  IPP_OP_RESUME_ALL_PRINTERS,
    IPP_OP_DISABLE_ALL_PRINTERS,   IPP_OP_ENABLE_ALL_PRINTERS, kFindDrivers};

// Attributes that the application or PAPPL read, and a few they do not.
// notify-wait is not among them: a Get-Notifications that asks to wait is
// answered only after half a minute without events, as it should be.
constexpr std::array kNames = {"media",
                               "media-col",
                               "media-col-default",
                               "media-col-ready",
                               "media-default",
                               "media-ready",
                               "copies",
                               "page-ranges",
                               "print-scaling",
                               "orientation-requested",
                               "print-quality",
                               "print-color-mode",
                               "printer-resolution",
                               "print-darkness",
                               "printer-darkness-configured",
                               "print-content-optimize",
                               "print-speed",
                               "job-name",
                               "job-hold-until",
                               "job-hold-until-time",
                               "job-priority",
                               "job-sheets",
                               "ipp-attribute-fidelity",
                               "document-format",
                               "document-name",
                               "compression",
                               "job-id",
                               "job-ids",
                               "job-uri",
                               "which-jobs",
                               "my-jobs",
                               "limit",
                               "first-index",
                               "requested-attributes",
                               "last-document",
                               "printer-geo-location",
                               "printer-location",
                               "printer-organization",
                               "printer-organizational-unit",
                               "printer-contact-col",
                               "printer-name",
                               "printer-wifi-ssid",
                               "printer-wifi-password",
                               "system-geo-location",
                               "system-location",
                               "system-default-printer-id",
                               "label-mode-configured",
                               "label-tear-offset-configured",
                               "identify-actions",
                               "message",
                               "notify-events",
                               "notify-pull-method",
                               "notify-lease-duration",
                               "notify-subscription-id",
                               "notify-subscription-ids",
                               "notify-sequence-numbers",
                               "notify-job-id",
                               "kestrel-alignment",
                               "kestrel-print-mode",
                               "kestrel-rotate",
                               "kestrel-mirror",
                               "kestrel-negative",
                               "kestrel-label-locate",
                               "kestrel-feed-before-document",
                               "kestrel-feed-after-document",
                               "kestrel-feed-before-page",
                               "kestrel-feed-after-page",
                               "kestrel-trim-top",
                               "kestrel-trim-bottom",
                               "kestrel-trim-left",
                               "kestrel-trim-right",
                               "kestrel-print-mode-default",
                               "kestrel-rotate-default",
                               "kestrel-feed-after-page-default",
                               "kestrel-trim-top-default",
                               "print-darkness-default",
                               "print-scaling-default",
                               "x-dimension",
                               "y-dimension"};

// Strings that Text returns for any attribute, whether or not they fit it: real keywords and MIME
// types, half-formed geo URIs, and a number too large even for 64 bits.
constexpr std::array kWords = {"abc",
                               "auto",
                               "fit",
                               "fill",
                               "none",
                               "continuous",
                               "gap",
                               "mark",
                               "photo",
                               "text",
                               "om_roll-58x200_58x200mm",
                               "roll_max_80x2000mm",
                               "iso_a4_210x297mm",
                               "custom_min_1x1mm",
                               "na_letter_8.5x11in",
                               "per-job",
                               "quarter-turn-clockwise",
                               "image/pwg-raster",
                               "image/png",
                               "application/pdf",
                               "application/octet-stream",
                               "application/vnd.qrvn-tk51",
                               "image/urf",
                               "indefinite",
                               "all",
                               "completed",
                               "geo:1,2",
                               "geo:",
                               "geo:nan,inf",
                               "",
                               "true",
                               "-1",
                               "99999999999999999999"};

// Member names for the media collections of requests that are not clean. x-dimension and
// y-dimension belong inside media-size, so when drawn from here they sit one level too high.
constexpr std::array kMediaMembers = {
    "media-size",         "media-size-name",  "media-tracking",      "media-type",
    "media-left-offset",  "media-top-offset", "media-source",        "media-left-margin",
    "media-right-margin", "media-top-margin", "media-bottom-margin", "x-dimension",
    "y-dimension",        "media-key",        "media-color"};

// The attributes a job or the printer's settings take, each with values of
// its syntax near the ones it supports.
enum class Kind { Keyword, Boolean, Integer, Enum, Range, Resolution, Text, Name, Uri, MediaCol };
// Bits that say where an entry of kKnown may go; they combine. kJob | kDefault means the plain
// name in a job group and the name with "-default" in a printer group.
enum Use : unsigned {
  kJob = 1,      // a job attribute
  kDefault = 2,  // the printer's "<name>-default" is set
  kPrinter = 4,  // a printer attribute by that name
};
// One attribute with the values AddKnown may give it. Integer, Enum, Range and Resolution entries
// use low and high, both inclusive; the others leave them at 0.
struct Known {
  const char* name;
  unsigned use;
  Kind kind;
  // A view of one of the static arrays below, not a copy. A Keyword entry must have at least one
  // word, since AddKnown indexes the list without a check; an empty list is handled for Text, Name
  // and Uri only.
  std::span<const char* const> words;
  int low = 0, high = 0;
};

constexpr const char* kAlignments[] = {"per-job", "per-label", "none"};
constexpr const char* kPrintModes[] = {"text", "bold-text", "graphics-fine", "graphics-clustered",
                                       "photo"};
constexpr const char* kRotations[] = {"none", "half-turn", "quarter-turn-clockwise",
                                      "quarter-turn-counter-clockwise"};
constexpr const char* kLabelLocates[] = {"once-per-job", "every-page"};
constexpr const char* kScalings[] = {"auto", "auto-fit", "fill", "fit", "none"};
constexpr const char* kContents[] = {"auto", "graphic", "photo", "text", "text-and-graphic"};
constexpr const char* kColorModes[] = {"auto", "monochrome", "bi-level", "color"};
// The two roll names hold the same limits as the sizes in MediaCol: 25 x 10 mm up to 80 x 2000 mm.
// The A4 and 4 x 6 in sizes are wider than that.
constexpr const char* kMedia[] = {"om_roll-58x200_58x200mm", "roll_max_80x2000mm",
                                  "roll_min_25x10mm",        "custom_57.5x81mm_57.5x81mm",
                                  "iso_a4_210x297mm",        "oe_4x6-label_4x6in"};
constexpr const char* kHoldUntil[] = {"indefinite", "no-hold", "day-time",     "evening",
                                      "night",      "weekend", "second-shift", "third-shift"};
constexpr const char* kLabelModes[] = {"applicator", "cutter", "cutter-delayed", "kiosk",
                                       "peel-off",   "rewind", "tear-off"};
// An ordinary position, one at the limits of latitude and longitude, one whose latitude overflows
// a double, one without numbers, and a URI of another scheme.
constexpr const char* kGeo[] = {"geo:46.5,6.6", "geo:-90,180", "geo:1e999,0", "geo:,", "http:/x"};

// AddKnown draws from this table until an entry suits the group, so it must keep at least one
// entry for jobs and one for printers. The bounds of Enum entries are IPP enum values:
// print-quality 3 to 5 runs from draft to high, orientation-requested 3 to 7 from portrait to
// none.
constexpr std::array kKnown = {
    Known{"kestrel-alignment", kJob | kDefault, Kind::Keyword, kAlignments},
    Known{"kestrel-print-mode", kJob | kDefault, Kind::Keyword, kPrintModes},
    Known{"kestrel-rotate", kJob | kDefault, Kind::Keyword, kRotations},
    Known{"kestrel-mirror", kJob | kDefault, Kind::Boolean, {}},
    Known{"kestrel-negative", kJob | kDefault, Kind::Boolean, {}},
    Known{"kestrel-label-locate", kJob | kDefault, Kind::Keyword, kLabelLocates},
    Known{"kestrel-feed-before-document", kJob | kDefault, Kind::Integer, {}, 0, 50},
    Known{"kestrel-feed-after-document", kJob | kDefault, Kind::Integer, {}, 0, 50},
    Known{"kestrel-feed-before-page", kJob | kDefault, Kind::Integer, {}, 0, 50},
    Known{"kestrel-feed-after-page", kJob | kDefault, Kind::Integer, {}, 0, 50},
    Known{"kestrel-trim-top", kJob | kDefault, Kind::Boolean, {}},
    Known{"kestrel-trim-bottom", kJob | kDefault, Kind::Boolean, {}},
    Known{"kestrel-trim-left", kJob | kDefault, Kind::Boolean, {}},
    Known{"kestrel-trim-right", kJob | kDefault, Kind::Boolean, {}},
    Known{"print-darkness", kJob | kDefault, Kind::Integer, {}, -100, 100},
    Known{"print-speed", kJob | kDefault, Kind::Integer, {}, 0, 2540},
    Known{"print-quality", kJob | kDefault, Kind::Enum, {}, 3, 5},
    Known{"orientation-requested", kJob | kDefault, Kind::Enum, {}, 3, 7},
    Known{"print-scaling", kJob | kDefault, Kind::Keyword, kScalings},
    Known{"print-content-optimize", kJob | kDefault, Kind::Keyword, kContents},
    Known{"print-color-mode", kJob | kDefault, Kind::Keyword, kColorModes},
    Known{"printer-resolution", kJob | kDefault, Kind::Resolution, {}, 100, 300},
    Known{"media", kJob | kDefault, Kind::Keyword, kMedia},
    Known{"media-col", kJob | kDefault, Kind::MediaCol, {}},
    Known{"copies", kJob, Kind::Integer, {}, 1, 999},
    Known{"page-ranges", kJob, Kind::Range, {}, 1, 20},
    Known{"job-hold-until", kJob, Kind::Keyword, kHoldUntil},
    Known{"job-priority", kJob, Kind::Integer, {}, 1, 100},
    Known{"job-name", kJob, Kind::Name, {}},
    Known{"media-ready", kPrinter, Kind::Keyword, kMedia},
    Known{"media-col-ready", kPrinter, Kind::MediaCol, {}},
    Known{"printer-darkness-configured", kPrinter, Kind::Integer, {}, 0, 100},
    Known{"label-mode-configured", kPrinter, Kind::Keyword, kLabelModes},
    Known{"label-tear-offset-configured", kPrinter, Kind::Integer, {}, -1000, 1000},
    Known{"printer-geo-location", kPrinter, Kind::Uri, kGeo},
    Known{"printer-location", kPrinter, Kind::Text, {}},
    Known{"printer-organization", kPrinter, Kind::Text, {}},
    Known{"printer-organizational-unit", kPrinter, Kind::Text, {}},
};

// Values for notify-events. Each event is drawn on its own, so a request may name one twice or mix
// "none" with others.
constexpr const char* kEvents[] = {"job-completed",
                                   "job-state-changed",
                                   "printer-state-changed",
                                   "printer-config-changed",
                                   "system-config-changed",
                                   "all",
                                   "none",
                                   "no-such-event"};

// The pixels take one byte each, so the size given to GreyWithBlack must match the page's width
// and height: 64 x 40 makes 2560 bytes.
Bytes SmallPwg() {
  PwgPage page;
  page.width = 64;
  page.height = 40;
  page.pixels = GreyWithBlack(64, 40, {8, 8, 30, 20});
  return PwgRaster({page});
}

// The picture is made and written with the same 40 x 30 size; the two must change together, as the
// pixel buffer carries no size of its own.
Bytes SmallPng() { return WritePng(GreyWithBlack(40, 30, {4, 4, 20, 10}), 40, 30, PngForm{}); }

// The page is made with empty content first because BlackBoxMm needs the page itself to draw on
// it. At 100 x 80 points the page is about 35 x 28 mm, so the box of millimetres lies inside it.
Bytes SmallPdf() {
  PdfPage page{100, 80, 0, ""};
  page.content = documents::test::BlackBoxMm(page, 2, 2, 10, 10);
  return MakePdf({page});
}

// The printer's own commands: initialise, a line of text, a feed.
Bytes SmallRaw() { return {0x1b, 0x40, 'k', 'e', 's', 't', 'r', 'e', 'l', '\n', 0x1b, 0x4a, 0x10}; }

// Writes an IPP message into bytes.
ssize_t WriteToBytes(void* context, ipp_uchar_t* data, size_t bytes) {
  // The context is the Bytes that Build passes to ippWriteIO. Appending cannot fall short, so the
  // full count is returned and the library never sees a partial write.
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), data, data + bytes);
  return ssize_t(bytes);
}

// Reads an IPP message out of bytes.
struct ByteReader {
  // A reference, so the answer must outlive the reader. `at` is the offset of the next unread byte
  // and stays at or below the size.
  const Bytes& bytes;
  size_t at = 0;
};
// Returns what is left when less than asked for remains: with 10 bytes and at = 8, a request for 4
// gives 2, and the next one gives 0. That ends the parse of an answer that was cut short.
ssize_t ReadFromBytes(void* context, ipp_uchar_t* data, size_t bytes) {
  auto* in = static_cast<ByteReader*>(context);
  const size_t n = std::min(bytes, in->bytes.size() - in->at);
  std::memcpy(data, in->bytes.data() + in->at, n);
  in->at += n;
  return ssize_t(n);
}

// Adds an id once, newest last. Ids of 0 or below are ignored, as IPP ids start at 1. A repeated
// id keeps its old place, so its age counts from when it was first seen: the 33rd distinct id
// pushes out the first.
void Keep(std::vector<int>& ids, int id) {
  if (id <= 0 || std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  if (ids.size() > kKeptIds) ids.erase(ids.begin());
}

// Operations on a job that exists already. AddTarget gives these a job-id or a job-uri; an
// operation added to the lists above that needs a job must be added here too.
bool TargetsJob(ipp_op_t op) {
  return op == IPP_OP_SEND_DOCUMENT || op == IPP_OP_CANCEL_JOB || op == IPP_OP_HOLD_JOB ||
         op == IPP_OP_RELEASE_JOB || op == IPP_OP_GET_JOB_ATTRIBUTES || op == IPP_OP_CLOSE_JOB;
}

// Operations that need a notify-subscription-id among their operation attributes, which
// AddOperationValues writes.
bool TargetsSubscription(ipp_op_t op) {
  return op == IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES || op == IPP_OP_RENEW_SUBSCRIPTION ||
         op == IPP_OP_CANCEL_SUBSCRIPTION;
}

// Operations whose request carries subscription groups. AddAttributes and AddKnownAttributes ask
// this to decide whether to call AddSubscription.
bool CreatesSubscriptions(ipp_op_t op) {
  return op == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS || op == IPP_OP_CREATE_JOB_SUBSCRIPTIONS ||
         op == IPP_OP_CREATE_SYSTEM_SUBSCRIPTIONS;
}

}  // namespace

// The seed alone does not fix the whole run: the ids and follow-ups that Learn takes from the
// answers also steer what is drawn next. The port and the printer's name go only into the URIs and
// the resource path.
IppFuzzer::IppFuzzer(uint64_t seed, int port, std::string printer)
    : rng_(seed), port_(port), printer_(std::move(printer)) {
  // The order must match kFormats in Document, which labels a document by its index here. The
  // Apple raster page is 32 x 8 pixels at one byte each, hence its 256 bytes.
  documents_ = {SmallPwg(), SmallPng(), SmallPdf(), AppleRaster({PwgPage{32, 8, Bytes(256, 0)}}),
                SmallRaw()};
}

// A string for any text-like value, one of five kinds with equal chance: a listed word, one letter
// repeated, random bytes, a number in digits, or the name of an attribute.
std::string IppFuzzer::Text() {
  switch (Below(5)) {
    case 0: return kWords[Below(kWords.size())];
    // Up to 39999 letters, which goes past the 32767 bytes that the signed two-byte length of an
    // IPP value can state.
    case 1: return std::string(size_t(Below(40000)), char('a' + Below(26)));
    case 2: {
      // Any byte may occur, NUL too. Callers that pass c_str() then send only what stands before
      // the first NUL, while the octetString case of AddValue sends the bytes after it as well.
      std::string s(size_t(Below(64)), ' ');
      for (char& c : s) c = char(Below(256));
      return s;
    }
    case 3: return std::to_string(Integer());
    default: return kNames[Below(kNames.size())];
  }
}

// Half the numbers come from the edges, which hold the limits used elsewhere here (999 copies,
// speed 2540, width 8000, length 200000) and both ends of int.
int IppFuzzer::Integer() {
  static constexpr std::array<int, 12> kEdges = {0,    1,    -1,   2,      100,     999,
                                                 1000, 2540, 8000, 200000, INT_MAX, INT_MIN};
  // The cast keeps the low 32 bits and reads them as signed, so about half of these numbers are
  // negative.
  return OneIn(2) ? kEdges[Below(kEdges.size())] : int(uint32_t(rng_()));
}

// A number in [low, high] mostly, else just beside it or anything.
int IppFuzzer::InRange(int low, int high) {
  // A caller may pass a lower bound that was itself drawn at random: AddKnown asks for
  // InRange(lower, 40), where lower can be far above 40. The result is then lower itself.
  if (high < low) return low;
  // A clean request goes straight to the default case. Otherwise three draws in eight leave the
  // range on purpose, though Integer may land inside it by chance.
  switch (clean_ ? 7 : Below(8)) {
    // At the ends of int the bound itself is returned, as stepping past it would overflow.
    case 0: return low == INT_MIN ? low : low - 1;
    case 1: return high == INT_MAX ? high : high + 1;
    case 2: return Integer();
    // Worked out in 64 bits because the width of a range may not fit an int: from INT_MIN to
    // INT_MAX there are 2^32 values. For 3 to 5 it is 3 + Below(3), so both ends can be drawn.
    default: return int(int64_t{low} + int64_t(Below(uint64_t(int64_t{high} - low) + 1)));
  }
}

// Three times in four an id the server has given out, once there is one. The rest are split
// between small numbers, which may hit a job not seen yet, and arbitrary ones, which mostly name
// no job.
int IppFuzzer::JobId() {
  if (!jobs_.empty() && !OneIn(4)) return jobs_[Below(jobs_.size())];
  return OneIn(2) ? int(1 + Below(40)) : Integer();
}

// Works as JobId does, on the subscriptions' ids and with guesses from 1 to 20.
int IppFuzzer::SubscriptionId() {
  if (!subscriptions_.empty() && !OneIn(4)) return subscriptions_[Below(subscriptions_.size())];
  return OneIn(2) ? int(1 + Below(20)) : Integer();
}

// A new media collection that the caller must delete once it has added it to a message. A clean
// one has a full media-size and, half the time, a tracking; any other has random members, perhaps
// none and perhaps the same one twice.
ipp_t* IppFuzzer::MediaCol(ipp_tag_t group, int depth) {
  ipp_t* col = ippNew();
  if (clean_) {
    ipp_t* size = ippNew();
    // Hundredths of a millimetre: 25 to 80 mm wide and, below, 10 mm to 2 m long.
    ippAddInteger(size, group, IPP_TAG_INTEGER, "x-dimension", InRange(2500, 8000));
    ippAddInteger(size, group, IPP_TAG_INTEGER, "y-dimension", InRange(1000, 200000));
    ippAddCollection(col, group, "media-size", size);
    // ippAddCollection takes its own reference to the collection, so this gives up only the one
    // from ippNew. Without it each request would leak the collection.
    ippDelete(size);
    static constexpr std::array kTrackings = {"continuous", "gap", "mark"};
    if (OneIn(2))
      ippAddString(col, group, IPP_TAG_KEYWORD, "media-tracking", nullptr,
                   kTrackings[Below(kTrackings.size())]);
    return col;
  }
  // Zero to five members, so an empty collection is among the cases.
  const uint64_t members = Below(6);
  for (uint64_t i = 0; i < members; ++i) {
    const char* name = kMediaMembers[Below(kMediaMembers.size())];
    // Half the time media-size gets its proper shape with doubtful numbers; otherwise it falls to
    // AddValue and may be of any syntax at all.
    if (std::string(name) == "media-size" && OneIn(2)) {
      ipp_t* size = ippNew();
      ippAddInteger(size, group, IPP_TAG_INTEGER, "x-dimension",
                    OneIn(2) ? InRange(2500, 8000) : Integer());
      // One size in four lacks its length, which a reader of the collection must notice before it
      // uses the value.
      if (!OneIn(4))
        ippAddInteger(size, group, IPP_TAG_INTEGER, "y-dimension",
                      OneIn(2) ? InRange(1000, 200000) : Integer());
      ippAddCollection(col, group, name, size);
      ippDelete(size);
    } else {
      // Each level of members counts one deeper, which is what lets AddValue stop at kMaxDepth.
      AddValue(col, group, name, depth + 1);
    }
  }
  return col;
}

// Half the collections are shaped like media whatever attribute they are for; the others hold up
// to three random attributes, which may be collections again. The caller owns the result, as with
// MediaCol.
ipp_t* IppFuzzer::Collection(ipp_tag_t group, int depth) {
  if (OneIn(2)) return MediaCol(group, depth);
  ipp_t* col = ippNew();
  const uint64_t members = Below(4);
  for (uint64_t i = 0; i < members; ++i) AddAttribute(col, group, depth + 1);
  return col;
}

// One value of a random syntax (or a set of them) for `name`.
void IppFuzzer::AddValue(ipp_t* ipp, ipp_tag_t group, const char* name, int depth) {
  // One value in six is a set of 1 to 8. Only the integer, enum and string cases use the count;
  // the others add a single value.
  const int count = OneIn(6) ? int(1 + Below(8)) : 1;
  // The collection is the default case, reached by drawing 10. At kMaxDepth the draw ends at 9, so
  // the recursion through Collection stops there.
  switch (Below(depth < kMaxDepth ? 11 : 10)) {
    case 0: {
      std::vector<int> v(static_cast<size_t>(count));
      for (int& i : v) i = Integer();
      ippAddIntegers(ipp, group, IPP_TAG_INTEGER, name, count, v.data());
      break;
    }
    case 1: {
      std::vector<int> v(static_cast<size_t>(count));
      // Half of these lie from 3 to 10, where many IPP enums have their values, so that some pass
      // a range check and get further in.
      for (int& i : v) i = OneIn(2) ? int(3 + Below(8)) : Integer();
      ippAddIntegers(ipp, group, IPP_TAG_ENUM, name, count, v.data());
      break;
    }
    case 2: ippAddBoolean(ipp, group, name, char(Below(2))); break;
    case 3:
    // Strings hold two of the cases and so come up twice as often as any other syntax.
    case 4: {
      const std::array tags = {IPP_TAG_KEYWORD, IPP_TAG_NAME,     IPP_TAG_TEXT,
                               IPP_TAG_URI,     IPP_TAG_MIMETYPE, IPP_TAG_CHARSET};
      std::vector<std::string> texts(static_cast<size_t>(count));
      std::vector<const char*> values;
      // The pointers stay valid because texts already has its full size and never grows, and each
      // string is assigned before its c_str() is taken.
      for (auto& t : texts) values.push_back((t = Text()).c_str());
      ippAddStrings(ipp, group, tags[Below(tags.size())], name, count, nullptr, values.data());
      break;
    }
    case 5: {
      // Both ends are drawn freely, so the lower one may be above the upper one.
      const int lower = Integer(), upper = Integer();
      ippAddRange(ipp, group, name, lower, upper);
      break;
    }
    case 6: {
      // IPP defines units 3 (per inch) and 4 (per centimetre) only; a draw from 0 to 7 mostly
      // gives neither.
      const ipp_res_t units = OneIn(2) ? IPP_RES_PER_INCH : ipp_res_t(Below(8));
      ippAddResolution(ipp, group, name, units, Integer(), Integer());
      break;
    }
    case 7: {
      // Out-of-band tags stand in the place of a value and carry none, so code that expects a
      // number or a string finds nothing to read.
      const std::array tags = {IPP_TAG_NOVALUE,     IPP_TAG_UNKNOWN, IPP_TAG_DELETEATTR,
                               IPP_TAG_NOTSETTABLE, IPP_TAG_DEFAULT, IPP_TAG_ADMINDEFINE};
      ippAddOutOfBand(ipp, group, tags[Below(tags.size())], name);
      break;
    }
    case 8: {
      const std::string bytes = Text();
      // IPP allows an octetString 1023 bytes, so a longer text is cut there: 30000 letters become
      // 1023.
      ippAddOctetString(ipp, group, name, bytes.data(), int(std::min<size_t>(bytes.size(), 1023)));
      break;
    }
    case 9: {
      // An IPP dateTime is 11 bytes. Random ones give months, hours and offsets outside their
      // ranges.
      ipp_uchar_t date[11];
      for (auto& b : date) b = ipp_uchar_t(Below(256));
      ippAddDate(ipp, group, name, date);
      break;
    }
    default: {
      ipp_t* col = Collection(group, depth);
      ippAddCollection(ipp, group, name, col);
      ippDelete(col);
      break;
    }
  }
}

void IppFuzzer::AddAttribute(ipp_t* ipp, ipp_tag_t group, int depth) {
  const char* name = kNames[Below(kNames.size())];
  // Matches media-col, media-col-default and media-col-ready, but not plain media. Half of these
  // get a real collection, so that the code reading the members is reached and not only the check
  // of the syntax.
  if (std::string(name).find("media-col") == 0 && OneIn(2)) {
    ipp_t* col = MediaCol(group, depth);
    ippAddCollection(ipp, group, name, col);
    ippDelete(col);
    return;
  }
  AddValue(ipp, group, name, depth);
}

// A job attribute or a printer setting (its default) that the server takes,
// with a value of its syntax near the ones it supports, or now and then of
// any syntax.
void IppFuzzer::AddKnown(ipp_t* ipp, ipp_tag_t group) {
  const bool printer = group == IPP_TAG_PRINTER;
  const Known* known = nullptr;
  // Draws again until the entry suits the group. Entries with kJob alone never go to a printer
  // group, and those with kPrinter alone never to a job group.
  while (known == nullptr) {
    const Known& k = kKnown[Below(kKnown.size())];
    if (printer ? (k.use & (kDefault | kPrinter)) != 0 : (k.use & kJob) != 0) known = &k;
  }
  // In a printer group print-darkness becomes print-darkness-default, while media-ready, marked
  // kPrinter, keeps its name. In a job group no name is changed.
  const std::string name =
      std::string(known->name) + (printer && (known->use & kPrinter) == 0 ? "-default" : "");
  if (!clean_ && OneIn(6)) {
    AddValue(ipp, group, name.c_str(), 0);
    return;
  }
  // Now and then two to five values, also for attributes that take one. Only the keyword, integer
  // and enum cases use the count.
  const int count = !clean_ && OneIn(10) ? int(2 + Below(4)) : 1;
  switch (known->kind) {
    case Kind::Keyword: {
      std::vector<std::string> texts(static_cast<size_t>(count));
      std::vector<const char*> values;
      for (auto& t : texts)
        values.push_back((t = !clean_ && OneIn(8)
                                  ? Text()
                                  : std::string(known->words[Below(known->words.size())]))
                             .c_str());
      ippAddStrings(ipp, group, IPP_TAG_KEYWORD, name.c_str(), count, nullptr, values.data());
      break;
    }
    case Kind::Boolean: ippAddBoolean(ipp, group, name.c_str(), char(Below(2))); break;
    case Kind::Integer:
    case Kind::Enum: {
      std::vector<int> v(static_cast<size_t>(count));
      for (int& i : v) i = InRange(known->low, known->high);
      ippAddIntegers(ipp, group, known->kind == Kind::Enum ? IPP_TAG_ENUM : IPP_TAG_INTEGER,
                     name.c_str(), count, v.data());
      break;
    }
    case Kind::Range: {
      const int lower = InRange(known->low, known->high);
      // One range in four ends just below its start, such as 15-14; the others run from the start
      // to at most 40. The test against INT_MIN is needed because InRange may return any int, and
      // one less would overflow.
      ippAddRange(ipp, group, name.c_str(), lower,
                  OneIn(4) && lower > INT_MIN ? lower - 1 : InRange(lower, 40));
      break;
    }
    case Kind::Resolution: {
      // 203 dpi half the time, else a value around 100 to 300. One resolution in four draws its
      // second number apart from the first, so the two may differ, as in 203 x 150.
      const int dpi = OneIn(2) ? 203 : InRange(known->low, known->high);
      ippAddResolution(ipp, group, name.c_str(), IPP_RES_PER_INCH, dpi,
                       OneIn(4) ? InRange(known->low, known->high) : dpi);
      break;
    }
    case Kind::Text:
    case Kind::Name:
    case Kind::Uri: {
      const ipp_tag_t tag = known->kind == Kind::Text   ? IPP_TAG_TEXT
                            : known->kind == Kind::Name ? IPP_TAG_NAME
                                                        : IPP_TAG_URI;
      // An entry without words gets random text, or one fixed plain string when the request is
      // clean. An entry with words uses them, except that a request that is not clean swaps in
      // random text one time in four.
      const std::string text = known->words.empty() ? (clean_ ? "Counter 2" : Text())
                               : !clean_ && OneIn(4)
                                   ? Text()
                                   : std::string(known->words[Below(known->words.size())]);
      ippAddString(ipp, group, tag, name.c_str(), nullptr, text.c_str());
      break;
    }
    case Kind::MediaCol: {
      ipp_t* col = MediaCol(group, 0);
      ippAddCollection(ipp, group, name.c_str(), col);
      ippDelete(col);
      break;
    }
  }
}

// A subscription group of a Create-*-Subscriptions request, now and then two.
void IppFuzzer::AddSubscription(ipp_t* request, ipp_op_t op) {
  const uint64_t groups = OneIn(6) ? 2 : 1;
  for (uint64_t g = 0; g < groups; ++g) {
    // Two groups with the same tag need a separator between them. Without it the attributes of the
    // second would be encoded as part of the first group.
    if (g > 0) ippAddSeparator(request);
    const ipp_tag_t group = IPP_TAG_SUBSCRIPTION;
    // One group in eight names no pull method, and one in eight of the others asks for "rss" in
    // place of "ippget".
    if (!OneIn(8))
      ippAddString(request, group, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
                   OneIn(8) ? "rss" : "ippget");
    const int events = int(Below(4));
    std::vector<const char*> names;
    for (int i = 0; i < events; ++i) names.push_back(kEvents[Below(std::size(kEvents))]);
    // With no events drawn the attribute is left out altogether, which leaves the choice of events
    // to the server.
    if (events > 0)
      ippAddStrings(request, group, IPP_TAG_KEYWORD, "notify-events", events, nullptr,
                    names.data());
    // In seconds, up to a day; a request that is not clean may also give -1, 86401 or any other
    // number.
    if (OneIn(2))
      ippAddInteger(request, group, IPP_TAG_INTEGER, "notify-lease-duration", InRange(0, 86400));
    // The job to watch, in the subscription group itself. For a planned follow-up
    // AddOperationValues also names the job among the operation attributes, so the two ids may
    // disagree.
    if (op == IPP_OP_CREATE_JOB_SUBSCRIPTIONS && !OneIn(6))
      ippAddInteger(request, group, IPP_TAG_INTEGER, "notify-job-id", JobId());
    if (OneIn(4)) AddAttribute(request, group, 0);
  }
}

// printer-uri or system-uri, and for a job or subscription its id; or now
// and then the job's own job-uri in the place of both, or no target at all.
void IppFuzzer::AddTarget(ipp_t* request, ipp_op_t op, bool system, int job_id) {
  // Build calls this straight after ippNewRequest, which has put in the charset and language,
  // because IPP wants the target to come next.
  const std::string base = "ipp://127.0.0.1:" + std::to_string(port_);
  const std::string printer_uri = base + "/ipp/print/" + printer_;
  if (!clean_ && OneIn(20)) return;
  // A job-uri names the printer and the job in one, so job 7 gives the printer's URI with "/7"
  // behind it. Neither printer-uri nor job-id is then added.
  if (TargetsJob(op) && OneIn(5)) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 (printer_uri + "/" + std::to_string(job_id)).c_str());
    return;
  }
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, system ? "system-uri" : "printer-uri",
               nullptr, system ? (base + "/ipp/system").c_str() : printer_uri.c_str());
  if (TargetsJob(op)) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
}

// The operation attributes that the operation itself calls for.
void IppFuzzer::AddOperationValues(ipp_t* request, ipp_op_t op, std::optional<FollowUp> follow_up) {
  if (!OneIn(20)) {
    // Two ordinary names, so that one user's requests also land on jobs of the other; one name in
    // thirty is random text. One request in twenty carries no user name at all.
    const std::string user = OneIn(30) ? Text() : OneIn(3) ? "mallory" : "alice";
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user.c_str());
  }
  // Send-Document requires this attribute. A clean request always says true, so that the job need
  // not wait for more documents; others may say false or leave it out.
  if (op == IPP_OP_SEND_DOCUMENT && (clean_ || !OneIn(10)))
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", char(clean_ || !OneIn(4)));
  if (op == IPP_OP_CREATE_JOB_SUBSCRIPTIONS && follow_up)
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-job-id", follow_up->job_id);
  if (TargetsSubscription(op))
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                  SubscriptionId());
  // Get-Notifications asks by subscription id. The sequence number, when given, says from which
  // event on, and may lie beyond what the subscription has reached.
  if (op == IPP_OP_GET_NOTIFICATIONS) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                  SubscriptionId());
    if (OneIn(2))
      ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                    InRange(0, 100));
  }
}

// Attributes of random groups, in the groups' order mostly: now and then
// out of order, and now and then a group given twice (a separator between).
// A request that creates subscriptions gets its subscription groups in
// their place.
void IppFuzzer::AddAttributes(ipp_t* request, ipp_op_t op) {
  if (clean_) {
    AddKnownAttributes(request, op);
    return;
  }
  // Job and printer stand twice to be drawn twice as often as each of the others.
  static constexpr std::array kGroups = {IPP_TAG_OPERATION, IPP_TAG_JOB,         IPP_TAG_PRINTER,
                                         IPP_TAG_SYSTEM,    IPP_TAG_JOB,         IPP_TAG_PRINTER,
                                         IPP_TAG_DOCUMENT,  IPP_TAG_SUBSCRIPTION};
  std::vector<ipp_tag_t> groups(Below(9));
  // The two Set operations favour the group they read, so that most of what is sent gets as far as
  // their handling of values. With no groups drawn, the request keeps only its target and
  // operation values.
  for (ipp_tag_t& group : groups) {
    if (op == IPP_OP_SET_PRINTER_ATTRIBUTES && !OneIn(4))
      group = IPP_TAG_PRINTER;
    else if (op == IPP_OP_SET_SYSTEM_ATTRIBUTES && OneIn(2))
      group = IPP_TAG_SYSTEM;
    else
      group = kGroups[Below(kGroups.size())];
  }
  // Sorting by tag number gives operation, job, printer, subscription, document, system. One
  // request in ten keeps the order as drawn.
  if (!OneIn(10)) std::stable_sort(groups.begin(), groups.end());
  // The message already holds operation attributes from AddTarget and AddOperationValues, so its
  // current group is the operation group.
  ipp_tag_t previous = IPP_TAG_OPERATION;
  // True means that no subscription groups are still owed; for operations that create none it
  // holds from the start.
  bool subscriptions = !CreatesSubscriptions(op);
  for (const ipp_tag_t group : groups) {
    // Slips the subscription groups in before the first group that sorts after them, a document or
    // system one. For job, printer, document they go between printer and document.
    if (!subscriptions && group > IPP_TAG_SUBSCRIPTION) {
      AddSubscription(request, op);
      subscriptions = true;
      previous = IPP_TAG_SUBSCRIPTION;
    }
    // Splits a run of the same group in two. The operation group is never split here.
    if (group == previous && group != IPP_TAG_OPERATION && OneIn(12)) ippAddSeparator(request);
    previous = group;
    if ((group == IPP_TAG_JOB || group == IPP_TAG_PRINTER) && OneIn(2))
      AddKnown(request, group);
    else
      AddAttribute(request, group, 0);
  }
  // No later group came up, so the subscription groups go last.
  if (!subscriptions) AddSubscription(request, op);
}

// Job attributes for a job, or settings for Set-Printer-Attributes, that
// the server takes.
void IppFuzzer::AddKnownAttributes(ipp_t* request, ipp_op_t op) {
  // These three take the same job attributes. A clean request of another kind, such as Get-Jobs,
  // gets nothing beyond its target and operation values here.
  const bool job = op == IPP_OP_PRINT_JOB || op == IPP_OP_CREATE_JOB || op == IPP_OP_VALIDATE_JOB;
  if (job || op == IPP_OP_SET_PRINTER_ATTRIBUTES) {
    // One to four attributes. Each is drawn on its own, so the same name may appear twice even in
    // a clean request.
    const uint64_t attributes = 1 + Below(4);
    for (uint64_t i = 0; i < attributes; ++i)
      AddKnown(request, job ? IPP_TAG_JOB : IPP_TAG_PRINTER);
  }
  if (CreatesSubscriptions(op)) AddSubscription(request, op);
}

// Puts one request together. The order of the calls is the order on the wire: target, operation
// values and document format all belong to the operation group, so they must come before
// AddAttributes opens other groups.
RawRequest IppFuzzer::Build(ipp_op_t op, bool system, std::optional<FollowUp> follow_up) {
  const std::string resource = system ? "/ipp/system" : "/ipp/print/" + printer_;
  ipp_t* request = ippNewRequest(op);
  // IPP request ids run from 1 to INT_MAX. Below(INT_MAX) gives at most INT_MAX - 1, so adding 1
  // cannot overflow; the rare other branch gives -1 or 0.
  ippSetRequestId(request, !clean_ && OneIn(50) ? int(Below(2)) - 1 : int(1 + Below(INT_MAX)));
  AddTarget(request, op, system, follow_up ? follow_up->job_id : JobId());
  AddOperationValues(request, op, follow_up);
  std::string format;
  Bytes document;
  // A follow-up says itself whether it brings a document. Otherwise nine in ten Print-Job and
  // Send-Document requests have one.
  const bool has_document =
      follow_up ? follow_up->with_document
                : (op == IPP_OP_PRINT_JOB || op == IPP_OP_SEND_DOCUMENT) && !OneIn(10);
  if (has_document) {
    // Called before the attributes are complete because it also chooses the format named in
    // document-format.
    document = Document(format);
    if (clean_ || !OneIn(10))
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   format.c_str());
  }
  AddAttributes(request, op);

  RawRequest out{resource, {}, ippOpString(op)};
  // ippWriteIO goes on from the state the message is in, so it must be idle for the header to be
  // written first. The 1 passed below asks for the whole message in one call.
  ippSetState(request, IPP_STATE_IDLE);
  ippWriteIO(&out.body, WriteToBytes, 1, nullptr, request);
  ippDelete(request);
  // Comes before the document is appended, so only the IPP part is hit here; Document damages its
  // own bytes. Follow-ups are hit less often, one in twelve against one in four, so that more
  // planned sequences run to their end.
  if (!clean_ && OneIn(follow_up ? 12 : 4)) Damage(out.body);
  out.body.insert(out.body.end(), document.begin(), document.end());
  return out;
}

// Returns one of the small documents and sets format to its type. Unless the request is clean,
// four cases in six then change the label or the bytes, while the stored copy stays whole for
// later requests.
Bytes IppFuzzer::Document(std::string& format) {
  // In the order of documents_, as filled by the constructor: the same index picks a document and
  // its type.
  static constexpr std::array kFormats = {"image/pwg-raster", "image/png", "application/pdf",
                                          "image/urf", "application/vnd.qrvn-tk51"};
  const size_t which = Below(documents_.size());
  format = kFormats[which];
  Bytes doc = documents_[which];
  switch (clean_ ? 5 : Below(6)) {
    case 0: format = kFormats[Below(kFormats.size())]; break;  // another format's label
    // The new length may be anything from 0 to the full size, both included.
    case 1: doc.resize(size_t(Below(doc.size() + 1))); break;  // cut short
    case 2: Damage(doc); break;
    case 3: doc.clear(); break;
    default: break;
  }
  return doc;
}

// Damage of the kinds a decoder must survive: flipped bytes, a length or
// tag overwritten with an extreme value, a piece cut out or repeated.
void IppFuzzer::Damage(Bytes& bytes) {
  // There must be a byte to pick a position from. The test at the end of the loop keeps this true
  // for the next hit.
  if (bytes.empty()) return;
  const uint64_t hits = 1 + Below(4);
  for (uint64_t i = 0; i < hits; ++i) {
    const size_t at = size_t(Below(bytes.size()));
    switch (Below(5)) {
      case 0: bytes[at] = uint8_t(rng_()); break;
      case 1:
        // Two bytes are the size of an IPP length field, which 0xff 0xff turns into -1, or 65535
        // when read as unsigned. At the last byte only one is changed.
        for (size_t j = at; j < std::min(bytes.size(), at + 2); ++j) bytes[j] = 0xff;
        break;
      case 2:
        // Takes out up to 15 bytes and stops at the end of the data. Every length or offset that
        // counted on them is then wrong for what follows.
        bytes.erase(bytes.begin() + long(at),
                    bytes.begin() + long(std::min(bytes.size(), at + Below(16))));
        break;
      case 3: {
        // Copied out first, because a vector may not insert a range of its own elements into
        // itself. With "abcd", position 1 and a piece of 2, the result is "abcbcd".
        const Bytes piece(bytes.begin() + long(at),
                          bytes.begin() + long(std::min(bytes.size(), at + Below(64))));
        bytes.insert(bytes.begin() + long(at), piece.begin(), piece.end());
        break;
      }
      // Drops everything from the chosen position on; position 0 leaves nothing, and the loop ends
      // just below.
      default: bytes.resize(at); break;
    }
    if (bytes.empty()) return;
  }
}

// What may follow a job's creation: its document, before or after it is
// held or released, a second one, or none and the job closed or cancelled.
void IppFuzzer::PlanFollowUps(int job_id) {
  using Steps = std::vector<std::pair<ipp_op_t, bool>>;
  // Each step is an operation and whether it carries a document. Send-Document with false sends
  // the request alone, without data behind it.
  static const std::array<Steps, 8> kPlans = {{
      {{IPP_OP_SEND_DOCUMENT, true}},
      {{IPP_OP_RELEASE_JOB, false}, {IPP_OP_SEND_DOCUMENT, true}},
      {{IPP_OP_HOLD_JOB, false}, {IPP_OP_RELEASE_JOB, false}, {IPP_OP_SEND_DOCUMENT, true}},
      {{IPP_OP_SEND_DOCUMENT, true}, {IPP_OP_RELEASE_JOB, false}, {IPP_OP_SEND_DOCUMENT, true}},
      {{IPP_OP_SEND_DOCUMENT, false}, {IPP_OP_GET_JOB_ATTRIBUTES, false}},
      {{IPP_OP_CREATE_JOB_SUBSCRIPTIONS, false}, {IPP_OP_SEND_DOCUMENT, true}},
      {{IPP_OP_CLOSE_JOB, false}, {IPP_OP_RELEASE_JOB, false}},
      {{IPP_OP_CANCEL_JOB, false}, {IPP_OP_SEND_DOCUMENT, true}},
  }};
  // Added at the back of the queue, so steps planned earlier are sent first and the steps of one
  // plan stay together and in order.
  for (const auto& [op, document] : kPlans[Below(kPlans.size())])
    follow_ups_.push_back({op, job_id, document});
}

// A printer that stops taking or printing jobs takes a job meanwhile, and
// mostly gets going again after it, so that most jobs of a run print.
void IppFuzzer::PlanUndo(ipp_op_t op) {
  // Stands for "nothing to undo", which is the outcome for operations not listed below.
  ipp_op_t undo = IPP_OP_CUPS_NONE;
  // Next sends every follow-up to the printer and not to the system, so what was stopped for all
  // printers is started again for this one by the printer's own operation.
  if (op == IPP_OP_DISABLE_PRINTER || op == IPP_OP_DISABLE_ALL_PRINTERS)
    undo = IPP_OP_ENABLE_PRINTER;
  else if (op == IPP_OP_PAUSE_PRINTER || op == IPP_OP_PAUSE_ALL_PRINTERS)
    undo = IPP_OP_RESUME_PRINTER;
  else if (op == IPP_OP_HOLD_NEW_JOBS)
    undo = IPP_OP_RELEASE_HELD_NEW_JOBS;
  if (undo == IPP_OP_CUPS_NONE) return;
  // The job id is 0 because Print-Job and the undoing operations name no job; Build hands it to
  // AddTarget, which does not write it for them.
  follow_ups_.push_back({IPP_OP_PRINT_JOB, 0, true});
  // One time in eight the printer is left stopped, until a later request happens to start it
  // again.
  if (!OneIn(8)) follow_ups_.push_back({undo, 0, false});
}

// Takes the ids out of an answer. An answer that does not parse to its end is passed over whole,
// so a cut one adds no ids and plans nothing.
void IppFuzzer::Learn(const Bytes& answer) {
  ipp_t* ipp = ippNew();
  ByteReader reader{answer};
  if (ippReadIO(&reader, ReadFromBytes, 1, nullptr, ipp) == IPP_STATE_DATA) {
    for (ipp_attribute_t* attr = ippFirstAttribute(ipp); attr != nullptr;
         attr = ippNextAttribute(ipp)) {
      const char* name = ippGetName(attr);
      // Separators between groups have no name, and an id of another syntax would not be a usable
      // number.
      if (name == nullptr || ippGetValueTag(attr) != IPP_TAG_INTEGER) continue;
      if (std::strcmp(name, "job-id") == 0) {
        const int job_id = ippGetInteger(attr, 0);
        Keep(jobs_, job_id);
        // Only the answer to Create-Job leads to a plan; a Get-Jobs answer may list many job ids,
        // which are just kept. One created job in four gets no plan and stays open for whatever is
        // drawn later.
        if (last_op_ == IPP_OP_CREATE_JOB && !OneIn(4)) PlanFollowUps(job_id);
      } else if (std::strcmp(name, "notify-subscription-id") == 0) {
        Keep(subscriptions_, ippGetInteger(attr, 0));
      }
    }
  }
  ippDelete(ipp);
}

RawRequest IppFuzzer::Next() {
  // Follow-ups go before anything new, so that a job gets its document, or a stopped printer its
  // restart, before unrelated requests come between.
  if (!follow_ups_.empty()) {
    const FollowUp next = follow_ups_.front();
    follow_ups_.pop_front();
    last_op_ = next.op;
    // Three follow-ups in four are clean, against one in three of the other requests, since a
    // sequence gets further only when its earlier steps are accepted.
    clean_ = !OneIn(4);
    return Build(next.op, false, next);
  }
  const bool system = OneIn(8);
  clean_ = OneIn(3);
  // Entries that stand several times in the list are drawn that much more often: Print-Job has 3
  // of the 34 places.
  last_op_ = system ? kSystemOperations[Below(kSystemOperations.size())]
                    : kPrinterOperations[Below(kPrinterOperations.size())];
  // Queued before this request is built but sent after it, since Next takes the queue up only on
  // its next call.
  PlanUndo(last_op_);
  return Build(last_op_, system, std::nullopt);
}

// Each request becomes a line "resource operation bytes" and then its body, such as
// "/ipp/print/tk51 Print-Job 120" followed by 120 bytes. The count is needed because a body may
// itself contain line ends.
Bytes WriteRequests(const std::deque<RawRequest>& requests) {
  Bytes out;
  for (const RawRequest& request : requests) {
    const std::string head = request.resource + " " + request.operation + " " +
                             std::to_string(request.body.size()) + "\n";
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), request.body.begin(), request.body.end());
  }
  return out;
}

// The reverse of WriteRequests. An empty file gives an empty list. A head without its line end,
// with fewer than two spaces, or with a length beyond the file gives nullopt, and the requests
// read before it are dropped.
std::optional<std::vector<RawRequest>> ReadRequests(const Bytes& file) {
  std::vector<RawRequest> requests;
  size_t at = 0;
  while (at < file.size()) {
    // The search starts where the last body ended, so line ends inside bodies are not taken for
    // the end of a head.
    const auto end = std::find(file.begin() + long(at), file.end(), uint8_t('\n'));
    if (end == file.end()) return std::nullopt;
    const std::string head(file.begin() + long(at), end);
    // The outermost spaces divide the head, so an operation's name may contain spaces while the
    // resource may not. With a single space both positions are the same and the head is refused.
    const size_t first = head.find(' '), last = head.rfind(' ');
    if (first == std::string::npos || last == first) return std::nullopt;
    const size_t bytes = std::strtoul(head.c_str() + last + 1, nullptr, 10);
    at = size_t(end - file.begin()) + 1;
    // Compared with what is left rather than by adding to `at`, since a huge number could wrap the
    // sum. With 100 bytes in the file and at = 40, a length of 70 is more than the 60 left.
    if (bytes > file.size() - at) return std::nullopt;
    requests.push_back({head.substr(0, first),
                        Bytes(file.begin() + long(at), file.begin() + long(at + bytes)),
                        head.substr(first + 1, last - first - 1)});
    at += bytes;
  }
  return requests;
}

}  // namespace kestrel::test
