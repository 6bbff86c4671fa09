// Media as a job or its printer gives it, through the printer application's
// IPP. A media-col the printer cannot read (a media-size that is not a size,
// members of the wrong syntax) is refused or ends its job aborted with a
// reason, and the server goes on answering with nothing left in its spool;
// Set-Printer-Attributes refuses a wrongly typed value, names it and applies
// nothing. A media-size a hair off a standard size prints at its own size,
// byte for byte as kestrelfilter prints PageSize=Custom.WxHmm.
#include "printer_app/media_col.h"

#include <gtest/gtest.h>
#include <png.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents/document_files.h"
#include "printer_app/app_server.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

namespace docs = documents::test;

const std::string kPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";

// Adds members to a collection being built.
using Members = std::function<void(ipp_t* col)>;

// Adds the collection `name` of `group`, its members from `members`.
void AddCollection(ipp_t* request, ipp_tag_t group, const char* name, const Members& members) {
  ipp_t* col = ippNew();
  members(col);
  ippAddCollection(request, group, name, col);
  ippDelete(col);
}

void AddSize(ipp_t* col, int width, int length) {
  AddCollection(col, IPP_TAG_ZERO, "media-size", [&](ipp_t* size) {
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", length);
  });
}

void AddKeyword(ipp_t* col, const char* name, const char* value) {
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, name, nullptr, value);
}

void AddInteger(ipp_t* col, const char* name, int value) {
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, name, value);
}

// A 50 x 30 mm size and `members`.
Members WithSize(const Members& members) {
  return [members](ipp_t* col) {
    AddSize(col, 5000, 3000);
    members(col);
  };
}

// A media-col of one member that is not what its name says.
struct Malformed {
  const char* name;
  Members members;
};

// Members of the wrong syntax, and sizes no media has.
std::vector<Malformed> MalformedMediaCols() {
  return {
      {"media-size as the keyword abc", [](ipp_t* c) { AddKeyword(c, "media-size", "abc"); }},
      {"media-size as an integer", [](ipp_t* c) { AddInteger(c, "media-size", 5000); }},
      {"media-size without x-dimension",
       [](ipp_t* c) {
         AddCollection(c, IPP_TAG_ZERO, "media-size",
                       [](ipp_t* size) { AddInteger(size, "y-dimension", 3000); });
       }},
      {"media-size-name as an integer", [](ipp_t* c) { AddInteger(c, "media-size-name", 5); }},
      {"media-source as an integer", WithSize([](ipp_t* c) { AddInteger(c, "media-source", 1); })},
      {"media-type as an integer", WithSize([](ipp_t* c) { AddInteger(c, "media-type", 1); })},
      {"media-tracking as an integer",
       WithSize([](ipp_t* c) { AddInteger(c, "media-tracking", 1); })},
      {"media-bottom-margin as a keyword",
       WithSize([](ipp_t* c) { AddKeyword(c, "media-bottom-margin", "none"); })},
  };
}

// Sizes no media has, which only a printer default reaches unchecked.
std::vector<Malformed> UnknownSizes() {
  return {
      {"media-size of negative dimensions", [](ipp_t* c) { AddSize(c, -5000, -3000); }},
      {"media-size of zero", [](ipp_t* c) { AddSize(c, 0, 0); }},
      {"media-size-name abc", [](ipp_t* c) { AddKeyword(c, "media-size-name", "abc"); }},
  };
}

// The job document of each format.
struct Format {
  const char* mime_type;
  Bytes document;
};

std::vector<Format> Formats() {
  PwgPage page{400, 240, std::vector<uint8_t>(size_t{400} * 240, 255)};
  for (size_t i = 0; i < page.pixels.size(); i += 7) page.pixels[i] = 0;
  return {
      {"image/pwg-raster", PwgRaster({page})},
      {"image/png",
       docs::WritePng(docs::GreyWithBlack(40, 40, {0, 0, 8, 8}), 40, 40, {PNG_COLOR_TYPE_GRAY, 8})},
  };
}

// The documents in the server's spool directory (beside the ended jobs'
// attributes, kept in .ipp files for the job history).
std::vector<std::string> SpooledDocuments(const AppServer& server) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(server.dir() + "/spool", error))
    if (entry.path().extension() != ".ipp") files.push_back(entry.path().filename().string());
  return files;
}

// Whether the server answers a Get-Printer-Attributes.
bool Answers(const AppServer& server) {
  ipp_t* response = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, "tk51");
  const bool ok = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK;
  ippDelete(response);
  return ok;
}

// The printer's attribute `name` as IPP prints it; empty when it has none.
std::string PrinterAttribute(const AppServer& server, const char* name) {
  ipp_t* response = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, "tk51", [&](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
  });
  char text[4096] = "";
  if (ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO))
    ippAttributeString(attr, text, sizeof text);
  ippDelete(response);
  return text;
}

class MediaColTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AppServer>();
    ASSERT_TRUE(server_->running());
    ASSERT_TRUE(server_->AddPrinter("tk51"));
  }

  std::unique_ptr<AppServer> server_;
};

TEST_F(MediaColTest, MalformedJobMediaColIsRefusedOrAbortsItsJobAndTheServerGoesOn) {
  int number = 0;
  for (const Format& format : Formats()) {
    for (const Malformed& m : MalformedMediaCols()) {
      SCOPED_TRACE(std::string(format.mime_type) + ", " + m.name);
      const std::string job_name = "bad-" + std::to_string(++number);
      ipp_status_t status = IPP_STATUS_OK;
      const int id = server_->PrintJob(
          "tk51", job_name, format.document, format.mime_type,
          [&](ipp_t* r) { AddCollection(r, IPP_TAG_JOB, "media-col", m.members); }, &status);
      // An answer: the job refused, or taken and then aborted with a reason.
      ASSERT_NE(status, IPP_STATUS_ERROR_INTERNAL) << cupsLastErrorString();
      ASSERT_TRUE(Answers(*server_)) << "the server died:\n" << server_->Log();
      std::string outcome = ippErrorString(status);
      if (id == 0) {
        EXPECT_EQ(status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
      } else {
        const auto end = server_->WaitForJob("tk51", id);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
        EXPECT_NE(end->message.find("media-col"), std::string::npos) << end->message;
        outcome +=
            ", job " + std::string(ippEnumString("job-state", end->state)) + ": " + end->message;
      }
      std::printf("malformed media-col | %-16s | %-32s | %s\n", format.mime_type, m.name,
                  outcome.c_str());
      EXPECT_TRUE(server_->DeviceOutput("tk51", job_name).empty());
    }
  }
  EXPECT_EQ(SpooledDocuments(*server_), std::vector<std::string>{});

  // The printer still prints.
  const Format png = Formats()[1];
  const int id = server_->PrintJob("tk51", "good", png.document, png.mime_type);
  ASSERT_GT(id, 0);
  const auto end = server_->WaitForJob("tk51", id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
}

// A Set-Printer-Attributes request of one printer attribute.
struct BadSetting {
  std::string name;  // the case
  const char* attribute;
  std::function<void(ipp_t* request)> add;
};

std::vector<BadSetting> BadSettings() {
  std::vector<BadSetting> settings = {
      {"printer-geo-location as an integer", "printer-geo-location",
       [](ipp_t* r) {
         ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-geo-location", 45);
       }},
      {"printer-geo-location without a value", "printer-geo-location",
       [](ipp_t* r) {
         ippAddOutOfBand(r, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "printer-geo-location");
       }},
      {"media-col-default as a keyword", "media-col-default",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-col-default", nullptr, "abc");
       }},
      // More values than the printer has sources: written past the ready media.
      {"media-ready of 256 values", "media-ready",
       [](ipp_t* r) {
         const std::vector<const char*> names(256, "om_roll-58x200_58x200mm");
         ippAddStrings(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", 256, nullptr,
                       names.data());
       }},
  };
  std::vector<Malformed> cols = MalformedMediaCols();
  for (Malformed& m : UnknownSizes()) cols.push_back(std::move(m));
  for (const char* attribute : {"media-col-default", "media-col-ready"}) {
    for (const Malformed& m : cols) {
      settings.push_back({std::string(attribute) + " with " + m.name, attribute,
                          [attribute, members = m.members](ipp_t* r) {
                            AddCollection(r, IPP_TAG_PRINTER, attribute, members);
                          }});
    }
  }
  return settings;
}

TEST_F(MediaColTest, WronglyTypedPrinterSettingsAreRefusedByNameAndNothingIsApplied) {
  const char* const watched[] = {"media-col-default", "media-col-ready", "media-ready",
                                 "printer-geo-location", "printer-location"};
  std::vector<std::string> before;
  for (const char* name : watched) before.push_back(PrinterAttribute(*server_, name));

  for (const BadSetting& setting : BadSettings()) {
    SCOPED_TRACE(setting.name);
    ipp_t* response = server_->Request(IPP_OP_SET_PRINTER_ATTRIBUTES, "tk51", [&](ipp_t* r) {
      // A good value beside the bad one, which must not be applied either.
      ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "changed");
      setting.add(r);
    });
    ASSERT_NE(response, nullptr) << "no answer: " << cupsLastErrorString();
    EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
    ipp_attribute_t* named = nullptr;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
      if (ippGetGroupTag(a) == IPP_TAG_UNSUPPORTED_GROUP &&
          std::string(ippGetName(a) ? ippGetName(a) : "") == setting.attribute)
        named = a;
    EXPECT_NE(named, nullptr) << setting.attribute << " is not in unsupported-attributes";
    ippDelete(response);
    ASSERT_TRUE(Answers(*server_)) << "the server died:\n" << server_->Log();
    for (size_t i = 0; i < std::size(watched); ++i)
      EXPECT_EQ(PrinterAttribute(*server_, watched[i]), before[i]) << watched[i];
  }
}

// A picture larger than every size below, which the pipeline fits to the
// media: its bands are as wide as the media.
std::vector<uint8_t> LargeRaster() {
  PwgPage page{720, 1200, std::vector<uint8_t>(size_t{720} * 1200, 255)};
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x)
      if (x < 8 || x + 8 >= page.width || y < 8 || y + 8 >= page.height || (x / 40 + y / 40) % 2)
        page.pixels[size_t{y} * page.width + x] = static_cast<uint8_t>(y * 255 / page.height);
  return PwgRaster({page});
}

// Sizes within half a millimetre of a standard size, in hundredths of a
// millimetre, and the standard size each is near. The job's paper is in
// whole millimetres, so that most of them are chosen to round to another
// size than their standard one.
struct NearSize {
  int width, length;
  const char* near;
};

constexpr NearSize kNearSizes[] = {
    {2650, 3700, "ISO A10, 26 x 37"},  {5750, 8100, "ISO C8, 57 x 81"},
    {5240, 7430, "ISO A8, 52 x 74"},   {7660, 12730, "index card 3 x 5 in"},
    {7450, 10460, "ISO A7, 74 x 105"}, {3730, 5250, "ISO A9, 37 x 52"},
    {3150, 4420, "ISO B10, 31 x 44"},  {4420, 6250, "ISO B9, 44 x 62"},
    {2850, 3970, "ISO C10, 28 x 40"},  {4050, 5730, "ISO C9, 40 x 57"},
    {6450, 9060, "JIS B8, 64 x 91"},   {3250, 4470, "JIS B10, 32 x 45"},
};

std::string CustomPageSize(int width, int length) {
  char text[64];
  std::snprintf(text, sizeof text, "PageSize=Custom.%d.%02dx%d.%02dmm", width / 100, width % 100,
                length / 100, length % 100);
  return text;
}

std::string SizeText(int width, int length) {
  return "{x-dimension=" + std::to_string(width) + " y-dimension=" + std::to_string(length) + "}";
}

TEST_F(MediaColTest, SizesNearAStandardSizePrintAtTheirOwnSize) {
  const std::vector<uint8_t> raster = LargeRaster();
  int number = 0;
  for (const NearSize& size : kNearSizes) {
    const std::string options = CustomPageSize(size.width, size.length);
    SCOPED_TRACE(options + ", near " + size.near);
    const FilterRun filter = RunFilterOnRaster(raster, options, kPpd);
    ASSERT_EQ(filter.exit_status, 0) << filter.err;

    // The job's own media-col.
    const std::string job_name = "job-" + std::to_string(++number);
    const int id = server_->PrintJob("tk51", job_name, raster, "image/pwg-raster", [&](ipp_t* r) {
      AddMediaCol(r, {.width = size.width, .length = size.length});
    });
    ASSERT_GT(id, 0);
    const auto end = server_->WaitForJob("tk51", id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
    EXPECT_TRUE(BytesEqual(server_->DeviceOutput("tk51", job_name), filter.out));

    // The printer's default and ready media, and a job that gives none.
    ASSERT_EQ(
        server_->SetPrinterAttributes("tk51",
                                      [&](ipp_t* r) {
                                        AddMediaCol(r, {.width = size.width, .length = size.length},
                                                    IPP_TAG_PRINTER, "media-col-default");
                                        AddMediaCol(r, {.width = size.width, .length = size.length},
                                                    IPP_TAG_PRINTER, "media-col-ready");
                                      }),
        IPP_STATUS_OK);
    for (const char* name : {"media-col-default", "media-col-ready"})
      EXPECT_NE(PrinterAttribute(*server_, name).find(SizeText(size.width, size.length)),
                std::string::npos)
          << name << " " << PrinterAttribute(*server_, name);
    const std::string default_name = "default-" + std::to_string(number);
    const int default_id = server_->PrintJob("tk51", default_name, raster, "image/pwg-raster");
    ASSERT_GT(default_id, 0);
    const auto default_end = server_->WaitForJob("tk51", default_id);
    ASSERT_TRUE(default_end);
    EXPECT_EQ(default_end->state, IPP_JSTATE_COMPLETED) << default_end->message;
    EXPECT_TRUE(BytesEqual(server_->DeviceOutput("tk51", default_name), filter.out));
  }
}

}  // namespace
}  // namespace kestrel::test
