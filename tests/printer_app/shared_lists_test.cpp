// The system's printers and each printer's jobs read by many threads at once:
// clients on connections of their own asking each printer for its
// attributes, its jobs and their own jobs while they send it small jobs, and
// other clients listing the printers (Get-Printers, the home page) and the
// jobs pages. libcups's arrays keep one place for every reader, so readers
// at the same time can skip the printer they look up ("not found"), list a
// job twice or miss one, or read past the end and crash. Every answer must
// name its own printer and its own jobs, each once, every job print, and the
// server neither crash nor report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"

namespace kestrel::test {
namespace {

const std::vector<std::string> kPrinters = {"kitchen", "bar",    "office", "hall",
                                            "porch",   "cellar", "attic",  "garage"};
constexpr int kClientsPerPrinter = 3;
constexpr int kRounds = 900;  // requests a client sends
constexpr int kJobEvery = 5;  // a client prints one job every so many requests
constexpr int kListers = 8;
constexpr int kListRounds = 800;
constexpr const char* kRawFormat = "application/vnd.qrvn-tk51";
const std::vector<uint8_t> kDocument = {0x1b, 0x40};  // the printer's reset, sent as it is

// What went wrong, the first few described.
class Faults {
 public:
  void Add(const std::string& what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ < 10) text_ += what + "\n";
  }
  int count() const { return count_; }
  const std::string& text() const { return text_; }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::string text_;
};

// Sends `op` on `http` to the printer (or the system when `printer` is
// empty) from `user`, with `add`'s attributes; the answer, null when there
// was none.
ipp_t* Send(const AppServer& server, http_t* http, ipp_op_t op, const std::string& printer,
            const AttributeAdder& add, const char* user = "kestrel-test") {
  ipp_t* request = ippNewRequest(op);
  const bool system = printer.empty();
  const std::string uri = system
                              ? "ipp://127.0.0.1:" + std::to_string(server.port()) + "/ipp/system"
                              : server.PrinterUri(printer);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, system ? "system-uri" : "printer-uri",
               nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user);
  if (add) add(request);
  return cupsDoRequest(http, request, system ? "/ipp/system" : ("/ipp/print/" + printer).c_str());
}

std::string Text(ipp_attribute_t* attr) {
  const char* text = ippGetString(attr, 0, nullptr);
  return text ? text : "(none)";
}

// "" when `response` answers OK, else what it answered.
std::string Refusal(ipp_t* response) {
  if (response == nullptr) return std::string("no answer: ") + cupsLastErrorString();
  if (ippGetStatusCode(response) == IPP_STATUS_OK) return "";
  return std::string(ippErrorString(ippGetStatusCode(response))) + " \"" +
         Text(ippFindAttribute(response, "status-message", IPP_TAG_TEXT)) + "\"";
}

AttributeAdder Wanted(std::vector<const char*> names) {
  return [names](ipp_t* r) {
    ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(names.size()), nullptr, names.data());
  };
}

// The printer's attributes name the printer asked for.
std::string CheckPrinter(const AppServer& server, http_t* http, const std::string& printer) {
  ipp_t* response = Send(server, http, IPP_OP_GET_PRINTER_ATTRIBUTES, printer,
                         Wanted({"printer-name", "printer-state-message", "queued-job-count"}));
  std::string fault = Refusal(response);
  const std::string name = Text(ippFindAttribute(response, "printer-name", IPP_TAG_NAME));
  if (fault.empty() && name != printer) fault = "the attributes of " + name;
  ippDelete(response);
  return fault.empty() ? "" : "Get-Printer-Attributes of " + printer + ": " + fault;
}

// Every job Get-Jobs lists is the printer's and listed once; all jobs come
// newest first.
std::string CheckJobs(const AppServer& server, http_t* http, const std::string& printer,
                      const char* which) {
  ipp_t* response = Send(server, http, IPP_OP_GET_JOBS, printer, [which](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
    Wanted({"job-id", "job-printer-uri"})(r);
  });
  std::string fault = Refusal(response);
  std::vector<int> ids;
  for (ipp_attribute_t* attr = ippFirstAttribute(response); fault.empty() && attr != nullptr;
       attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (name == nullptr) continue;
    if (std::string(name) == "job-id") ids.push_back(ippGetInteger(attr, 0));
    if (std::string(name) == "job-printer-uri" && Text(attr) != server.PrinterUri(printer))
      fault = "a job of " + Text(attr);
  }
  if (fault.empty() && std::set<int>(ids.begin(), ids.end()).size() != ids.size())
    fault = "a job listed twice";
  if (fault.empty() && std::string(which) == "all" &&
      !std::is_sorted(ids.begin(), ids.end(), std::greater<>()))
    fault = "the jobs out of order";
  ippDelete(response);
  return fault.empty() ? "" : std::string("Get-Jobs ") + which + " of " + printer + ": " + fault;
}

// Get-Jobs of a user who has sent none lists none (and goes through all the
// printer's jobs to find that).
std::string CheckNoJobs(const AppServer& server, http_t* http, const std::string& printer) {
  ipp_t* response = Send(
      server, http, IPP_OP_GET_JOBS, printer,
      [](ipp_t* r) {
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        ippAddBoolean(r, IPP_TAG_OPERATION, "my-jobs", 1);
        Wanted({"job-id"})(r);
      },
      "kestrel-nobody");
  std::string fault = Refusal(response);
  if (fault.empty() && ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) != nullptr)
    fault = "a job of kestrel-test";
  ippDelete(response);
  return fault.empty() ? "" : "Get-Jobs my-jobs of " + printer + ": " + fault;
}

// The printer finds its job `job_id`.
std::string CheckJob(const AppServer& server, http_t* http, const std::string& printer,
                     int job_id) {
  ipp_t* response = Send(server, http, IPP_OP_GET_JOB_ATTRIBUTES, printer, [job_id](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    Wanted({"job-id", "job-printer-uri"})(r);
  });
  std::string fault = Refusal(response);
  const int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
  const std::string uri = Text(ippFindAttribute(response, "job-printer-uri", IPP_TAG_URI));
  if (fault.empty() && (id != job_id || uri != server.PrinterUri(printer)))
    fault = "job " + std::to_string(id) + " of " + uri;
  ippDelete(response);
  return fault.empty() ? ""
                       : "Get-Job-Attributes of job " + std::to_string(job_id) + " of " + printer +
                             ": " + fault;
}

// Get-Printers lists every printer once.
std::string CheckPrinterList(const AppServer& server, http_t* http) {
  ipp_t* response = Send(server, http, IPP_OP_GET_PRINTERS, "", Wanted({"printer-name"}));
  std::string fault = Refusal(response);
  std::vector<std::string> names;
  for (ipp_attribute_t* attr = ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
       attr != nullptr; attr = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME))
    names.push_back(Text(attr));
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = kPrinters;
  std::sort(expected.begin(), expected.end());
  if (fault.empty() && names != expected) {
    fault = "listed";
    for (const std::string& name : names) fault += " " + name;
  }
  ippDelete(response);
  return fault.empty() ? "" : "Get-Printers: " + fault;
}

// The system's state, made from every printer's.
std::string CheckSystem(const AppServer& server, http_t* http) {
  ipp_t* response = Send(server, http, IPP_OP_GET_SYSTEM_ATTRIBUTES, "",
                         Wanted({"system-state", "system-state-reasons",
                                 "system-config-change-time", "system-state-change-time"}));
  std::string fault = Refusal(response);
  if (fault.empty() && ippFindAttribute(response, "system-state", IPP_TAG_ENUM) == nullptr)
    fault = "no system-state";
  ippDelete(response);
  return fault.empty() ? "" : "Get-System-Attributes: " + fault;
}

// The home page names every printer.
std::string CheckHomePage(const AppServer& server) {
  const std::string page = server.WebPage("/");
  if (page.find("</html>") == std::string::npos) return "the home page did not come whole";
  for (const std::string& printer : kPrinters)
    if (page.find(">" + printer + "<") == std::string::npos)
      return "the home page without " + printer;
  return "";
}

TEST(SharedLists, ManyClientsReadingThePrintersAndTheirJobsAtOnceGetEachTheirOwn) {
  AppServer server;
  ASSERT_TRUE(server.running());
  for (const std::string& printer : kPrinters) ASSERT_TRUE(server.AddPrinter(printer));

  Faults faults;
  std::mutex jobs_mutex;
  std::vector<std::pair<std::string, std::string>> jobs;  // printer, job name
  std::vector<std::thread> clients;
  for (const std::string& printer : kPrinters) {
    for (int client = 0; client < kClientsPerPrinter; ++client) {
      clients.emplace_back([&, printer, client] {
        http_t* http = server.Connect();
        if (http == nullptr) {
          faults.Add("no connection");
          return;
        }
        static const char* const kWhich[] = {"all", "completed", "not-completed"};
        int own_job = 0;
        for (int round = 0; round < kRounds; ++round) {
          if (round % kJobEvery == client) {
            const std::string name =
                printer + "-" + std::to_string(client) + "-" + std::to_string(round);
            ipp_status_t status = IPP_STATUS_OK;
            const int id = server.PrintJob(printer, name, kDocument, kRawFormat, {}, &status);
            if (id > 0) {
              own_job = id;
              const std::lock_guard<std::mutex> lock(jobs_mutex);
              jobs.emplace_back(printer, name);
            } else {
              faults.Add("Print-Job to " + printer + ": " + ippErrorString(status));
            }
          }
          std::string fault;
          switch (round % 4) {
            case 0: fault = CheckPrinter(server, http, printer); break;
            case 1: fault = CheckJobs(server, http, printer, kWhich[(round / 4) % 3]); break;
            case 2: fault = CheckNoJobs(server, http, printer); break;
            default:
              fault = own_job > 0 ? CheckJob(server, http, printer, own_job)
                                  : CheckPrinter(server, http, printer);
          }
          if (!fault.empty()) faults.Add(fault);
        }
        httpClose(http);
      });
    }
  }
  for (int lister = 0; lister < kListers; ++lister) {
    clients.emplace_back([&, lister] {
      http_t* http = server.Connect();
      if (http == nullptr) {
        faults.Add("no connection");
        return;
      }
      for (int round = 0; round < kListRounds; ++round) {
        std::string fault;
        switch ((round + lister) % 4) {
          case 0: fault = CheckPrinterList(server, http); break;
          case 1: fault = CheckHomePage(server); break;
          case 2: fault = CheckSystem(server, http); break;
          default: {
            const std::string& printer = kPrinters[static_cast<size_t>(round) % kPrinters.size()];
            if (server.WebPage("/" + printer + "/jobs").find("</html>") == std::string::npos)
              fault = "the jobs page of " + printer + " did not come whole";
          }
        }
        if (!fault.empty()) faults.Add(fault);
      }
      httpClose(http);
    });
  }
  for (std::thread& client : clients) client.join();

  ASSERT_TRUE(server.running()) << server.Output();
  EXPECT_EQ(server.ExitStatus(), std::nullopt) << server.Output();
  EXPECT_EQ(faults.count(), 0) << faults.text();
  ASSERT_EQ(jobs.size(), kPrinters.size() * kClientsPerPrinter * (kRounds / kJobEvery));
  // The history keeps only the newest jobs: each printed job shows in its
  // printer's output, once the printer has none left to print.
  for (const std::string& printer : kPrinters) {
    for (int wait = 0; wait < 600 && server.ProcessingJob(printer) != 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.ProcessingJob(printer), 0) << printer << " did not print all its jobs";
  }
  for (const auto& [printer, name] : jobs)
    EXPECT_EQ(server.DeviceOutput(printer, name), kDocument) << name << " on " << printer;
  EXPECT_EQ(server.Output().find("Sanitizer"), std::string::npos) << server.Output();
}

}  // namespace
}  // namespace kestrel::test
