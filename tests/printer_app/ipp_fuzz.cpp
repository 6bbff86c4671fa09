#include "printer_app/ipp_fuzz.h"

#include <algorithm>
#include <array>
#include <climits>

#include "documents/document_files.h"
#include "printer_app/app_server.h"

namespace kestrel::test {
namespace {

using documents::test::GreyWithBlack;
using documents::test::MakePdf;
using documents::test::PdfPage;
using documents::test::PngForm;
using documents::test::WritePng;

constexpr int kMaxDepth = 12;

// The operations a client may send to a printer; those that end the server
// or its printer (Shutdown, Delete-Printer) are left out, so that a run
// keeps testing.
constexpr std::array kPrinterOperations = {IPP_OP_PRINT_JOB,
                                           IPP_OP_PRINT_JOB,
                                           IPP_OP_PRINT_JOB,
                                           IPP_OP_VALIDATE_JOB,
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
                                           IPP_OP_CANCEL_JOBS,
                                           IPP_OP_CANCEL_MY_JOBS,
                                           IPP_OP_CLOSE_JOB,
                                           IPP_OP_IDENTIFY_PRINTER,
                                           IPP_OP_CANCEL_CURRENT_JOB,
                                           IPP_OP_GET_PRINTER_SUPPORTED_VALUES};
constexpr std::array kSystemOperations = {IPP_OP_GET_SYSTEM_ATTRIBUTES, IPP_OP_GET_PRINTERS,
                                          IPP_OP_SET_SYSTEM_ATTRIBUTES,
                                          IPP_OP_GET_PRINTER_ATTRIBUTES};

// Attributes that the application or PAPPL read, and a few they do not.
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
                               "job-priority",
                               "ipp-attribute-fidelity",
                               "document-format",
                               "document-name",
                               "compression",
                               "job-id",
                               "job-ids",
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
                               "system-geo-location",
                               "system-default-printer-id",
                               "label-mode-configured",
                               "label-tear-offset-configured",
                               "identify-actions",
                               "job-sheets",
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

constexpr std::array kMediaMembers = {
    "media-size",         "media-size-name",  "media-tracking",      "media-type",
    "media-left-offset",  "media-top-offset", "media-source",        "media-left-margin",
    "media-right-margin", "media-top-margin", "media-bottom-margin", "x-dimension",
    "y-dimension",        "media-key",        "media-color"};

Bytes SmallPwg() {
  PwgPage page;
  page.width = 64;
  page.height = 40;
  page.pixels = GreyWithBlack(64, 40, {8, 8, 30, 20});
  return PwgRaster({page});
}

Bytes SmallPng() { return WritePng(GreyWithBlack(40, 30, {4, 4, 20, 10}), 40, 30, PngForm{}); }

Bytes SmallPdf() {
  PdfPage page{100, 80, 0, ""};
  page.content = documents::test::BlackBoxMm(page, 2, 2, 10, 10);
  return MakePdf({page});
}

// Writes an IPP message into bytes.
ssize_t WriteToBytes(void* context, ipp_uchar_t* data, size_t bytes) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), data, data + bytes);
  return ssize_t(bytes);
}

}  // namespace

IppFuzzer::IppFuzzer(uint64_t seed, int port, std::string printer)
    : rng_(seed), port_(port), printer_(std::move(printer)) {
  documents_ = {SmallPwg(), SmallPng(), SmallPdf(), AppleRaster({PwgPage{32, 8, Bytes(256, 0)}})};
}

std::string IppFuzzer::Text() {
  switch (Below(5)) {
    case 0: return kWords[Below(kWords.size())];
    case 1: return std::string(size_t(Below(40000)), char('a' + Below(26)));
    case 2: {
      std::string s(size_t(Below(64)), ' ');
      for (char& c : s) c = char(Below(256));
      return s;
    }
    case 3: return std::to_string(Integer());
    default: return kNames[Below(kNames.size())];
  }
}

int IppFuzzer::Integer() {
  static constexpr std::array<int, 12> kEdges = {0,    1,    -1,   2,      100,     999,
                                                 1000, 2540, 8000, 200000, INT_MAX, INT_MIN};
  return OneIn(2) ? kEdges[Below(kEdges.size())] : int(uint32_t(rng_()));
}

ipp_t* IppFuzzer::MediaCol(ipp_tag_t group, int depth) {
  ipp_t* col = ippNew();
  const uint64_t members = Below(6);
  for (uint64_t i = 0; i < members; ++i) {
    const char* name = kMediaMembers[Below(kMediaMembers.size())];
    if (std::string(name) == "media-size" && OneIn(2)) {
      ipp_t* size = ippNew();
      ippAddInteger(size, group, IPP_TAG_INTEGER, "x-dimension", Integer());
      if (!OneIn(4)) ippAddInteger(size, group, IPP_TAG_INTEGER, "y-dimension", Integer());
      ippAddCollection(col, group, name, size);
      ippDelete(size);
    } else {
      AddValue(col, group, name, depth + 1);
    }
  }
  return col;
}

ipp_t* IppFuzzer::Collection(ipp_tag_t group, int depth) {
  if (OneIn(2)) return MediaCol(group, depth);
  ipp_t* col = ippNew();
  const uint64_t members = Below(4);
  for (uint64_t i = 0; i < members; ++i) AddAttribute(col, group, depth + 1);
  return col;
}

// One value of a random syntax (or a set of them) for `name`.
void IppFuzzer::AddValue(ipp_t* ipp, ipp_tag_t group, const char* name, int depth) {
  const int count = OneIn(6) ? int(1 + Below(8)) : 1;
  switch (Below(depth < kMaxDepth ? 11 : 10)) {
    case 0: {
      std::vector<int> v(static_cast<size_t>(count));
      for (int& i : v) i = Integer();
      ippAddIntegers(ipp, group, IPP_TAG_INTEGER, name, count, v.data());
      break;
    }
    case 1: {
      std::vector<int> v(static_cast<size_t>(count));
      for (int& i : v) i = OneIn(2) ? int(3 + Below(8)) : Integer();
      ippAddIntegers(ipp, group, IPP_TAG_ENUM, name, count, v.data());
      break;
    }
    case 2: ippAddBoolean(ipp, group, name, char(Below(2))); break;
    case 3:
    case 4: {
      const std::array tags = {IPP_TAG_KEYWORD, IPP_TAG_NAME,     IPP_TAG_TEXT,
                               IPP_TAG_URI,     IPP_TAG_MIMETYPE, IPP_TAG_CHARSET};
      std::vector<std::string> texts(static_cast<size_t>(count));
      std::vector<const char*> values;
      for (auto& t : texts) values.push_back((t = Text()).c_str());
      ippAddStrings(ipp, group, tags[Below(tags.size())], name, count, nullptr, values.data());
      break;
    }
    case 5: {
      const int lower = Integer(), upper = Integer();
      ippAddRange(ipp, group, name, lower, upper);
      break;
    }
    case 6: {
      const ipp_res_t units = OneIn(2) ? IPP_RES_PER_INCH : ipp_res_t(Below(8));
      ippAddResolution(ipp, group, name, units, Integer(), Integer());
      break;
    }
    case 7: {
      const std::array tags = {IPP_TAG_NOVALUE,     IPP_TAG_UNKNOWN, IPP_TAG_DELETEATTR,
                               IPP_TAG_NOTSETTABLE, IPP_TAG_DEFAULT, IPP_TAG_ADMINDEFINE};
      ippAddOutOfBand(ipp, group, tags[Below(tags.size())], name);
      break;
    }
    case 8: {
      const std::string bytes = Text();
      ippAddOctetString(ipp, group, name, bytes.data(), int(std::min<size_t>(bytes.size(), 1023)));
      break;
    }
    case 9: {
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
  if (std::string(name).find("media-col") == 0 && OneIn(2)) {
    ipp_t* col = MediaCol(group, depth);
    ippAddCollection(ipp, group, name, col);
    ippDelete(col);
    return;
  }
  AddValue(ipp, group, name, depth);
}

Bytes IppFuzzer::Document(std::string& format) {
  static constexpr std::array kFormats = {"image/pwg-raster", "image/png", "application/pdf",
                                          "image/urf"};
  const size_t which = Below(documents_.size());
  format = kFormats[which];
  Bytes doc = documents_[which];
  switch (Below(6)) {
    case 0: format = kFormats[Below(kFormats.size())]; break;  // another format's label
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
  if (bytes.empty()) return;
  const uint64_t hits = 1 + Below(4);
  for (uint64_t i = 0; i < hits; ++i) {
    const size_t at = size_t(Below(bytes.size()));
    switch (Below(5)) {
      case 0: bytes[at] = uint8_t(rng_()); break;
      case 1:
        for (size_t j = at; j < std::min(bytes.size(), at + 2); ++j) bytes[j] = 0xff;
        break;
      case 2:
        bytes.erase(bytes.begin() + long(at),
                    bytes.begin() + long(std::min(bytes.size(), at + Below(16))));
        break;
      case 3: {
        const Bytes piece(bytes.begin() + long(at),
                          bytes.begin() + long(std::min(bytes.size(), at + Below(64))));
        bytes.insert(bytes.begin() + long(at), piece.begin(), piece.end());
        break;
      }
      default: bytes.resize(at); break;
    }
    if (bytes.empty()) return;
  }
}

FuzzRequest IppFuzzer::Next() {
  const bool system = OneIn(8);
  const ipp_op_t op = system ? kSystemOperations[Below(kSystemOperations.size())]
                             : kPrinterOperations[Below(kPrinterOperations.size())];
  const std::string base = "ipp://127.0.0.1:" + std::to_string(port_);
  const std::string resource = system ? "/ipp/system" : "/ipp/print/" + printer_;

  ipp_t* request = ippNewRequest(op);
  ippSetRequestId(request, int(1 + Below(INT_MAX)));
  if (!OneIn(20)) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, system ? "system-uri" : "printer-uri",
                 nullptr, (base + resource).c_str());
  }
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               OneIn(3) ? "mallory" : "alice");
  if (op == IPP_OP_SEND_DOCUMENT || op == IPP_OP_CANCEL_JOB || op == IPP_OP_HOLD_JOB ||
      op == IPP_OP_RELEASE_JOB || op == IPP_OP_GET_JOB_ATTRIBUTES || op == IPP_OP_CLOSE_JOB)
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", int(1 + Below(40)));
  std::string format;
  Bytes document;
  const bool has_document = (op == IPP_OP_PRINT_JOB || op == IPP_OP_SEND_DOCUMENT) && !OneIn(10);
  if (has_document) {
    document = Document(format);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
  }
  const std::array groups = {IPP_TAG_OPERATION, IPP_TAG_JOB, IPP_TAG_PRINTER, IPP_TAG_SYSTEM};
  const uint64_t attributes = Below(9);
  for (uint64_t i = 0; i < attributes; ++i) {
    const ipp_tag_t group = op == IPP_OP_SET_PRINTER_ATTRIBUTES && OneIn(2)
                                ? IPP_TAG_PRINTER
                                : groups[Below(groups.size())];
    AddAttribute(request, group, 0);
  }

  FuzzRequest out{resource, {}, ippOpString(op)};
  ippSetState(request, IPP_STATE_IDLE);
  ippWriteIO(&out.body, WriteToBytes, 1, nullptr, request);
  ippDelete(request);
  if (OneIn(4)) Damage(out.body);
  out.body.insert(out.body.end(), document.begin(), document.end());
  return out;
}

}  // namespace kestrel::test
