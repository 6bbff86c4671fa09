// The printer's attributes copied by many threads at once: clients asking for
// them (media-col-database and every other collection the printer has) on
// connections of their own, and for the printing defaults page, while print
// jobs, whose threads copy the driver's attributes as the page does, go
// through the same printer. A copy that shares the printer's collections
// shares their use counts and the place libcups keeps while it writes them
// out, so that answers lose members of the database and collections are
// freed twice or leak. Every answer must hold the whole database, every job
// print, and the server neither crash nor report.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/media_col.h"

namespace kestrel::test {
namespace {

constexpr const char* kPrinter = "tk51";
constexpr int kReaders = 6;
constexpr int kRounds = 120;    // requests a reader sends
constexpr int kWebReaders = 8;  // the printing defaults page copies the driver's attributes
constexpr size_t kSenders = 2;
constexpr int kJobsEach = 12;

// The printer's attributes with its media database, on `http`; null when
// there was no answer.
ipp_t* PrinterAttributes(const AppServer& server, http_t* http) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               server.PrinterUri(kPrinter).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "kestrel-test");
  static const char* const kWanted[] = {"all", "media-col-database"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                kWanted);
  return cupsDoRequest(http, request, (std::string("/ipp/print/") + kPrinter).c_str());
}

// The jobs of the printer with all their attributes (their media-col among
// them), on `http`.
ipp_t* Jobs(const AppServer& server, http_t* http) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               server.PrinterUri(kPrinter).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
  return cupsDoRequest(http, request, (std::string("/ipp/print/") + kPrinter).c_str());
}

// The media database of an answer as text; empty when the answer has none.
std::string MediaDatabase(ipp_t* response) {
  ipp_attribute_t* database = ippFindAttribute(response, "media-col-database", IPP_TAG_ZERO);
  if (database == nullptr) return "";
  std::string text(ippAttributeString(database, nullptr, 0) + 1, '\0');
  text.resize(ippAttributeString(database, text.data(), text.size()));
  return text;
}

TEST(SharedAttributes, ClientsReadingThePrinterWhileItsJobsPrintGetWholeAnswersAndNoCrash) {
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter(kPrinter));

  http_t* first = server.Connect();
  ASSERT_NE(first, nullptr);
  ipp_t* reference = PrinterAttributes(server, first);
  httpClose(first);
  ASSERT_NE(reference, nullptr);
  const std::string database = MediaDatabase(reference);
  ippDelete(reference);
  ASSERT_NE(database, "") << "the printer answers without its media database";

  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::atomic<int> unanswered{0};
  std::vector<std::thread> clients;
  for (int reader = 0; reader < kReaders; ++reader) {
    clients.emplace_back([&, reader] {
      http_t* http = server.Connect();
      if (http == nullptr) {
        unanswered += kRounds;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        // Most requests ask for the printer, some for its jobs.
        const bool jobs = (round + reader) % 4 == 0;
        ipp_t* response = jobs ? Jobs(server, http) : PrinterAttributes(server, http);
        if (response == nullptr || ippGetStatusCode(response) != IPP_STATUS_OK)
          ++unanswered;
        else if (!jobs && MediaDatabase(response) != database)
          ++wrong;
        else
          ++answered;
        ippDelete(response);
      }
      httpClose(http);
    });
  }
  std::atomic<int> pages{0};
  for (int reader = 0; reader < kWebReaders; ++reader) {
    clients.emplace_back([&] {
      for (int round = 0; round < kRounds * 2; ++round) {
        const std::string page = server.WebPage(std::string("/") + kPrinter + "/printing");
        if (page.find("</html>") != std::string::npos)
          ++pages;
        else
          ++unanswered;
      }
    });
  }
  std::vector<std::vector<int>> job_ids(kSenders);
  for (size_t sender = 0; sender < kSenders; ++sender) {
    clients.emplace_back([&, sender] {
      for (int i = 0; i < kJobsEach; ++i) {
        const auto document = PwgRaster({StripedPage(400, 240, static_cast<uint32_t>(i))});
        const int id = server.PrintJob(
            kPrinter, "label-" + std::to_string(sender) + "-" + std::to_string(i), document,
            "image/pwg-raster",
            [](ipp_t* r) { AddMediaCol(r, {.width = 5000, .length = 3000, .tracking = "gap"}); });
        job_ids[sender].push_back(id);
      }
    });
  }
  for (std::thread& client : clients) client.join();

  // A collection freed while the printer still held it shows now at the
  // latest.
  http_t* last = server.Connect();
  ASSERT_NE(last, nullptr);
  ipp_t* after = PrinterAttributes(server, last);
  httpClose(last);
  EXPECT_EQ(MediaDatabase(after), database) << server.Output();
  ippDelete(after);

  ASSERT_TRUE(server.running()) << server.Output();
  EXPECT_EQ(server.ExitStatus(), std::nullopt) << server.Output();
  EXPECT_EQ(unanswered.load(), 0) << server.Output();
  EXPECT_EQ(wrong.load(), 0) << "answers whose media database differs from the first";
  EXPECT_EQ(answered.load(), kReaders * kRounds);
  EXPECT_EQ(pages.load(), kWebReaders * (kRounds * 2));
  for (const std::vector<int>& ids : job_ids) {
    for (const int id : ids) {
      ASSERT_GT(id, 0);
      const std::optional<JobEnd> end = server.WaitForJob(kPrinter, id);
      ASSERT_TRUE(end.has_value()) << "job " << id << " did not end";
      EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << "job " << id << ": " << end->message;
    }
  }
  EXPECT_EQ(server.Output().find("Sanitizer"), std::string::npos) << server.Output();
}

}  // namespace
}  // namespace kestrel::test
