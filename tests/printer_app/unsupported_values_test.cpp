// Values the printer does not support, through the printer application's
// IPP: media it cannot take, an unknown print-content-optimize, a resolution
// and a colour mode it does not have. With ipp-attribute-fidelity the job is
// refused and the answer names the attribute; without it the answer says the
// value was ignored, and the job prints on the loaded media exactly as a job
// that gave no such value, its job-state-message and its log saying what was
// asked and what was printed instead. A held job keeps that across a restart.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "documents/document_files.h"
#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "support/raster_fixture.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

namespace docs = documents::test;

// What the printer prints on when the job's media is ignored: its loaded
// roll, the printer's default media.
constexpr const char* kLoadedMedia = "printed on om_roll-80x297_80x297mm (80 x 297 mm, continuous)";

// A value the printer does not support, the attribute IPP names for it and
// the job's message when it is ignored.
struct Unsupported {
  const char* name;  // the case
  const char* attribute;
  AttributeAdder add;
  std::string message;
};

std::string Ignored(const std::string& attribute, const std::string& value,
                    const std::string& used) {
  return "Unsupported " + attribute + " value " + value + ", " + used + ".";
}

std::vector<Unsupported> UnsupportedValues() {
  return {
      {"media A4", "media",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a4_210x297mm");
       },
       Ignored("media", "iso_a4_210x297mm", kLoadedMedia)},
      {"media-col 90 x 100 mm gap labels with offsets", "media-col",
       [](ipp_t* r) {
         AddMediaCol(r,
                     {.width = 9000, .length = 10000, .tracking = "gap", .left = 300, .top = 200});
       },
       Ignored("media-col",
               "{media-size={x-dimension=9000 y-dimension=10000} media-tracking=gap "
               "media-left-offset=300 media-top-offset=200}",
               kLoadedMedia)},
      {"media-col 50 x 2500 mm", "media-col",
       [](ipp_t* r) { AddMediaCol(r, {.width = 5000, .length = 250000}); },
       Ignored("media-col", "{media-size={x-dimension=5000 y-dimension=250000}}", kLoadedMedia)},
      {"media-col 81 x 50 mm gap label", "media-col",
       [](ipp_t* r) { AddMediaCol(r, {.width = 8100, .length = 5000, .tracking = "gap"}); },
       Ignored("media-col", "{media-size={x-dimension=8100 y-dimension=5000} media-tracking=gap}",
               kLoadedMedia)},
      {"media-col media-size-name na_letter", "media-col",
       [](ipp_t* r) { AddMediaCol(r, {.size_name = "na_letter_8.5x11in"}); },
       Ignored("media-col", "{media-size-name=na_letter_8.5x11in}", kLoadedMedia)},
      {"print-content-optimize bogus", "print-content-optimize",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-content-optimize", nullptr, "bogus");
       },
       Ignored("print-content-optimize", "bogus", "printed as auto")},
      {"printer-resolution 300 dpi", "printer-resolution",
       [](ipp_t* r) {
         ippAddResolution(r, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 300, 300);
       },
       Ignored("printer-resolution", "300dpi", "printed at 203x203dpi")},
      {"print-color-mode color", "print-color-mode",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "color");
       },
       Ignored("print-color-mode", "color", "printed monochrome")},
  };
}

struct Format {
  const char* mime_type;
  Bytes document;
};

// A framed page with a diagonal, so that a page placed otherwise shows.
std::vector<Format> Formats() {
  PwgPage page{320, 200, std::vector<uint8_t>(size_t{320} * 200, 255)};
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x)
      if (x < 6 || x + 6 >= page.width || y < 6 || y + 6 >= page.height || x * 200 / 320 == y)
        page.pixels[size_t{y} * page.width + x] = 0;
  return {
      {"image/pwg-raster", PwgRaster({page})},
      {"image/png", docs::WritePng(docs::GreyWithBlack(60, 30, {4, 4, 20, 10}), 60, 30,
                                   {PNG_COLOR_TYPE_GRAY, 8})},
  };
}

void AddFidelity(ipp_t* request) {
  ippAddBoolean(request, IPP_TAG_OPERATION, "ipp-attribute-fidelity", 1);
}

bool Lists(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool HasReason(const JobEnd& end, const std::string& reason) { return Lists(end.reasons, reason); }

// The names of the printer's jobs, ended or not.
std::vector<std::string> JobNames(const AppServer& server) {
  ipp_t* response = server.Request(IPP_OP_GET_JOBS, "tk51", [](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-name");
  });
  std::vector<std::string> names;
  for (ipp_attribute_t* a = ippFindAttribute(response, "job-name", IPP_TAG_NAME); a;
       a = ippFindNextAttribute(response, "job-name", IPP_TAG_NAME))
    names.push_back(ippGetString(a, 0, nullptr));
  ippDelete(response);
  return names;
}

class UnsupportedValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempPath("app");
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    server_ = std::make_unique<AppServer>(dir_, false);
    ASSERT_TRUE(server_->running());
    ASSERT_TRUE(server_->AddPrinter("tk51"));
  }

  // What the printer prints for `format`'s document when the job gives no
  // value (the loaded media, the printer's defaults), printed as job `name`;
  // empty when the job did not complete.
  Bytes ReferenceOutput(const Format& format, const std::string& name) {
    const int id = server_->PrintJob("tk51", name, format.document, format.mime_type);
    const auto end = id > 0 ? server_->WaitForJob("tk51", id) : std::nullopt;
    EXPECT_TRUE(end && end->state == IPP_JSTATE_COMPLETED) << (end ? end->message : "no end");
    EXPECT_EQ(end ? end->message : "", "Job completed.");
    return end && end->state == IPP_JSTATE_COMPLETED ? server_->DeviceOutput("tk51", name)
                                                     : Bytes{};
  }

  std::string dir_;
  std::unique_ptr<AppServer> server_;
};

TEST_F(UnsupportedValuesTest, RefusedWithFidelityAndNamedWhereIgnoredWithout) {
  int number = 0;
  for (const Format& format : Formats()) {
    const Bytes reference = ReferenceOutput(format, "reference-" + std::to_string(++number));
    ASSERT_FALSE(reference.empty());

    for (const Unsupported& value : UnsupportedValues()) {
      SCOPED_TRACE(std::string(format.mime_type) + ", " + value.name);

      // With fidelity: refused, nothing printed, no job made.
      const std::string refused_name = "refused-" + std::to_string(++number);
      ipp_status_t refused = IPP_STATUS_OK;
      std::vector<std::string> unsupported;
      const int refused_id = server_->PrintJob(
          "tk51", refused_name, format.document, format.mime_type,
          [&](ipp_t* r) {
            AddFidelity(r);
            value.add(r);
          },
          &refused, &unsupported);
      EXPECT_EQ(refused_id, 0);
      EXPECT_EQ(refused, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) << ippErrorString(refused);
      EXPECT_TRUE(Lists(unsupported, value.attribute)) << value.attribute;
      EXPECT_FALSE(Lists(JobNames(*server_), refused_name));
      EXPECT_TRUE(server_->DeviceOutput("tk51", refused_name).empty());

      // Without: ignored, printed on the loaded media, and said so.
      const std::string ignored_name = "ignored-" + std::to_string(++number);
      ipp_status_t status = IPP_STATUS_OK;
      const int id = server_->PrintJob("tk51", ignored_name, format.document, format.mime_type,
                                       value.add, &status, &unsupported);
      ASSERT_GT(id, 0);
      EXPECT_EQ(status, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED) << ippErrorString(status);
      EXPECT_TRUE(Lists(unsupported, value.attribute)) << value.attribute;
      const auto end = server_->WaitForJob("tk51", id);
      ASSERT_TRUE(end);
      EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
      EXPECT_EQ(end->message, value.message);
      EXPECT_TRUE(HasReason(*end, "warnings-detected"));
      EXPECT_NE(server_->Log().find("[Job " + std::to_string(id) + "] " + value.message),
                std::string::npos)
          << "the job's log does not say " << value.message;
      EXPECT_TRUE(BytesEqual(server_->DeviceOutput("tk51", ignored_name), reference));
      std::printf("unsupported | %-16s | %-44s | fidelity: %s | without: %s, %s\n",
                  format.mime_type, value.name, ippErrorString(refused),
                  ippEnumString("job-state", end->state), end->message.c_str());
    }
  }
}

// Send-Document takes no job attributes: those sent with the document (any
// value, here also a copies the printer has and an orientation it has not)
// are ignored as a Print-Job's are, and the job prints as created.
TEST_F(UnsupportedValuesTest, JobValuesSentWithTheDocumentAreIgnoredAndNamed) {
  std::vector<Unsupported> values = UnsupportedValues();
  values.push_back({"copies 2", "copies",
                    [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2); },
                    Ignored("copies", "2", "ignored")});
  values.push_back(
      {"orientation-requested 1000", "orientation-requested",
       [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", 1000); },
       Ignored("orientation-requested", "1000", "ignored")});
  int number = 0;
  for (const Format& format : Formats()) {
    const Bytes reference = ReferenceOutput(format, "reference-" + std::to_string(++number));
    ASSERT_FALSE(reference.empty());

    for (const Unsupported& value : values) {
      SCOPED_TRACE(std::string(format.mime_type) + ", " + value.name);
      const std::string name = "sent-" + std::to_string(++number);
      ipp_t* created = server_->Request(IPP_OP_CREATE_JOB, "tk51", [&](ipp_t* r) {
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
      });
      const int id = ippGetInteger(ippFindAttribute(created, "job-id", IPP_TAG_INTEGER), 0);
      ippDelete(created);
      ASSERT_GT(id, 0);
      std::vector<std::string> unsupported;
      EXPECT_EQ(server_->SendDocument("tk51", id, format.document, format.mime_type, value.add,
                                      &unsupported),
                IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED);
      EXPECT_TRUE(Lists(unsupported, value.attribute)) << value.attribute;
      const auto end = server_->WaitForJob("tk51", id);
      ASSERT_TRUE(end) << "no end:\n" << server_->Log();
      EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
      EXPECT_EQ(end->message, value.message);
      EXPECT_TRUE(BytesEqual(server_->DeviceOutput("tk51", name), reference));
    }
  }
}

// A document attribute refused before fidelity is read (a compression the
// printer does not have) still refuses the job.
TEST_F(UnsupportedValuesTest, FidelityDoesNotUndoAnotherRefusal) {
  const Format png = Formats()[1];
  ipp_status_t status = IPP_STATUS_OK;
  std::vector<std::string> unsupported;
  const int id = server_->PrintJob(
      "tk51", "bad-compression", png.document, png.mime_type,
      [](ipp_t* r) {
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr, "bogus");
        AddFidelity(r);
      },
      &status, &unsupported);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) << ippErrorString(status);
  EXPECT_TRUE(Lists(unsupported, "compression"));
  EXPECT_FALSE(Lists(JobNames(*server_), "bad-compression"));
  EXPECT_TRUE(server_->DeviceOutput("tk51", "bad-compression").empty());
}

// Whether the server has saved a job's attributes holding `text`, waiting
// for its state to be saved (once a second) up to `timeout`.
bool SavedJobHolds(const AppServer& server, const std::string& text,
                   std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(server.dir() + "/spool", error)) {
      if (entry.path().extension() != ".ipp") continue;
      const Bytes saved = ReadFile(entry.path().string());
      if (std::search(saved.begin(), saved.end(), text.begin(), text.end()) != saved.end())
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A job held with an ignored value, and the server ended without a word (a
// server with a held job takes a minute to stop) and started again before
// the job is released: the job still says what it asked for.
TEST_F(UnsupportedValuesTest, AHeldJobStillNamesItsIgnoredValueAfterARestart) {
  const Format png = Formats()[1];
  const Bytes reference = ReferenceOutput(png, "reference");
  ASSERT_FALSE(reference.empty());

  const Unsupported a4 = UnsupportedValues()[0];
  ipp_status_t status = IPP_STATUS_OK;
  const int id = server_->PrintJob(
      "tk51", "held", png.document, png.mime_type,
      [&](ipp_t* r) {
        a4.add(r);
        ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
      },
      &status);
  ASSERT_GT(id, 0);
  EXPECT_EQ(status, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED) << ippErrorString(status);

  EXPECT_TRUE(SavedJobHolds(*server_, "iso_a4_210x297mm"));
  server_->Kill();
  server_ = std::make_unique<AppServer>(dir_, false);
  ASSERT_TRUE(server_->running());
  ipp_t* released = server_->Request(IPP_OP_RELEASE_JOB, "tk51", [&](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  });
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(ippGetStatusCode(released), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(released);

  const auto end = server_->WaitForJob("tk51", id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
  EXPECT_EQ(end->message, a4.message);
  EXPECT_TRUE(BytesEqual(server_->DeviceOutput("tk51", "held"), reference));
}

}  // namespace
}  // namespace kestrel::test
