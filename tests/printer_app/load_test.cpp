// The printer application under the load of a shop: many clients sending
// PWG raster, PNG and PDF jobs back to back, without waiting for one to end
// before the next, to two printers, one of them a network printer that
// takes its data slowly. Every job prints once and whole, and the server
// answers all the while.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "documents/document_files.h"
#include "preview/stream_decoder.h"
#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "printer_app/socket_printer.h"
#include "printer_app/stream_documents.h"
#include "support/raster_fixture.h"
#include "support/run_filter.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

namespace docs = documents::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPpd = std::string(KESTREL_SOURCE_DIR) + "/ppd/kestrel-tk51.ppd";

constexpr int kJobs = 400;
constexpr int kClients = 8;
// A printer that takes about a megabyte a second: its jobs' writes block.
constexpr int kSlowBuffer = 16384;
constexpr size_t kSlowRate = 1000000;  // bytes a second

// One kind of job the clients send.
struct Kind {
  const char* name;
  Bytes document;
  const char* format;
  AttributeAdder attributes;
  const char* filter_options;  // raster: the filter's options for the same settings
};

bool IsRaster(const Kind& kind) { return std::string(kind.format) == "image/pwg-raster"; }

AttributeAdder GapLabel(int width, int length) {
  return [=](ipp_t* r) { AddMediaCol(r, {.width = width, .length = length, .tracking = "gap"}); };
}

std::vector<Kind> Kinds() {
  const docs::PdfPage label{141.73, 85.04, 0, ""};
  const docs::PdfPage receipt{164.41, 283.46, 0, ""};
  return {
      {"receipt", PwgRaster({StripedPage(576, 400, 1)}), "image/pwg-raster", {}, ""},
      {"photo", PwgRaster({StripedPage(640, 300, 2), StripedPage(640, 200, 3)}), "image/pwg-raster",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "kestrel-print-mode", nullptr, "photo");
         ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "kestrel-rotate", nullptr, "half-turn");
         ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", 30);
       },
       "PrintMode=4 Rotate=1 Darkness=3"},
      {"label-png",
       docs::WritePng(docs::GreyWithBlack(200, 120, {20, 10, 80, 60}), 200, 120,
                      {PNG_COLOR_TYPE_GRAY, 8}),
       "image/png", GapLabel(5000, 3000), nullptr},
      {"logo-png",
       docs::WritePng(docs::GreyWithBlack(300, 90, {0, 0, 300, 20}, 128), 300, 90,
                      {PNG_COLOR_TYPE_RGB, 8}),
       "image/png",
       {},
       nullptr},
      {"label-pdf",
       docs::MakePdf({{label.width, label.height, 0, docs::BlackBoxMm(label, 5, 5, 20, 10)}}),
       "application/pdf", GapLabel(5000, 3000), nullptr},
      {"receipt-pdf",
       docs::MakePdf(
           {{receipt.width, receipt.height, 0, docs::BlackBoxMm(receipt, 2, 2, 50, 90)},
            {receipt.width, receipt.height, 0, docs::BlackBoxMm(receipt, 10, 40, 30, 30)}}),
       "application/pdf",
       {},
       nullptr},
  };
}

struct SentJob {
  std::string printer;
  std::string name;
  size_t kind = 0;
  int id = 0;
};

// The job ids the log says were started ("Starting print job."), with how
// often. Job ids are the printer's own, so two printers each start a job 1.
std::map<int, int> StartsInLog(const std::string& log) {
  static const std::string kPrefix = "[Job ", kStart = "] Starting print job.";
  std::map<int, int> starts;
  for (size_t at = log.find(kStart); at != std::string::npos; at = log.find(kStart, at + 1)) {
    const size_t id = log.rfind(kPrefix, at);
    if (id != std::string::npos) ++starts[std::atoi(log.c_str() + id + kPrefix.size())];
  }
  return starts;
}

// Asks the server for a printer's state every 50 ms until Stop, and keeps
// count; the first request without an answer (within the server's request
// timeout) marks the server lost, which the clients look at to stop early.
class Watcher {
 public:
  Watcher(const AppServer& server, std::string printer, std::atomic<bool>& lost)
      : server_(server), printer_(std::move(printer)), lost_(lost), thread_([this] { Run(); }) {}
  ~Watcher() { Stop(); }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  int answered() const { return answered_; }
  std::chrono::duration<double> slowest() const { return slowest_; }
  // What the test says when the server was lost.
  std::string Lost() const {
    const std::string log = server_.Log();
    return "the server stopped answering after " + std::to_string(answered_.load()) +
           " status requests; its log ends:\n" +
           log.substr(log.size() - std::min<size_t>(log.size(), 6000));
  }

 private:
  void Run() {
    while (running_ && !lost_) {
      const auto asked = Clock::now();
      ipp_t* response = server_.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, printer_, [](ipp_t* r) {
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                     "printer-state");
      });
      if (response == nullptr) {
        lost_ = true;
        break;
      }
      ippDelete(response);
      ++answered_;
      slowest_ = std::max<std::chrono::duration<double>>(slowest_, Clock::now() - asked);
      std::this_thread::sleep_for(50ms);
    }
  }

  const AppServer& server_;
  const std::string printer_;
  std::atomic<bool>& lost_;
  std::atomic<bool> running_{true};
  std::atomic<int> answered_{0};
  std::chrono::duration<double> slowest_{};
  std::thread thread_;
};

// The state every job ended in, as the printers' lists of ended jobs show it
// while the jobs come and go: a printer keeps only its newest ended jobs, a
// few seconds each, so a job that ended early is gone by the time the last
// one is sent.
class EndedJobs {
 public:
  EndedJobs(const AppServer& server, std::vector<std::string> printers)
      : server_(server), printers_(std::move(printers)), thread_([this] { Collect(); }) {}
  ~EndedJobs() { Stop(); }

  void Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The state job `id` of `printer` ended in; nothing when it has not ended
  // within `timeout`.
  std::optional<ipp_jstate_t> WaitFor(const std::string& printer, int id,
                                      std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto key = std::make_pair(printer, id);
    if (!changed_.wait_for(lock, timeout, [&] { return states_.count(key) > 0; }))
      return std::nullopt;
    return states_[key];
  }

 private:
  void Collect() {
    while (!stopping_) {
      for (const std::string& printer : printers_) {
        const std::map<int, ipp_jstate_t> now = server_.EndedJobs(printer);
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [id, state] : now) states_[{printer, id}] = state;
      }
      changed_.notify_all();
      std::this_thread::sleep_for(100ms);
    }
  }

  const AppServer& server_;
  const std::vector<std::string> printers_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<std::string, int>, ipp_jstate_t> states_;
  std::thread thread_;
};

TEST(Load, ManyClientsSendingEveryKindOfJobBackToBackGetEachPrintedOnceAndWhole) {
  SocketPrinter slow(kSlowBuffer);
  slow.ReadAtMost(kSlowRate);
  AppServer server({"log-level=info"});
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("counter"));
  ASSERT_TRUE(server.AddPrinter("kitchen", "kestrel_tk51", "", slow.Uri()));
  // A server that stops answering fails the test instead of hanging it.
  server.SetRequestTimeout(10s);

  const std::vector<Kind> kinds = Kinds();
  // What each kind prints alone: the filter's stream for raster; for
  // documents the application's, one job at a time on an idle printer.
  std::vector<Bytes> want(kinds.size());
  std::vector<SentJob> sent;
  for (size_t k = 0; k < kinds.size(); ++k) {
    const Kind& kind = kinds[k];
    const std::string name = std::string("alone-") + kind.name;
    const int id = server.PrintJob("counter", name, kind.document, kind.format, kind.attributes);
    ASSERT_GT(id, 0) << kind.name;
    const auto end = server.WaitForJob("counter", id);
    ASSERT_TRUE(end && end->state == IPP_JSTATE_COMPLETED) << kind.name;
    want[k] = server.DeviceOutput("counter", name);
    if (IsRaster(kind)) {
      const Bytes filter = RunFilterOnRaster(kind.document, kind.filter_options, kPpd).out;
      ASSERT_TRUE(BytesEqual(want[k], filter)) << kind.name;
    }
    const auto decoded = preview::DecodeStream(want[k]);
    ASSERT_FALSE(decoded.error) << kind.name;
    ASSERT_FALSE(preview::CheckDocument(decoded.commands, want[k].size())) << kind.name;
    sent.push_back({"counter", name, k, id});
  }

  // Job i is of kind i % kinds, on the printers by turns of one job of each
  // kind; client c sends jobs c, c + kClients, ... one after the other.
  std::vector<SentJob> load(kJobs);
  std::atomic<bool> lost{false};
  const auto started = Clock::now();
  Watcher watcher(server, "counter", lost);
  EndedJobs ends(server, {"counter", "kitchen"});
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = c; i < kJobs && !lost; i += kClients) {
        SentJob& job = load[size_t(i)];
        job.kind = size_t(i) % kinds.size();
        job.printer = (size_t(i) / kinds.size()) % 2 == 0 ? "counter" : "kitchen";
        job.name = "job-" + std::to_string(i);
        const Kind& kind = kinds[job.kind];
        job.id =
            server.PrintJob(job.printer, job.name, kind.document, kind.format, kind.attributes);
        if (job.id <= 0) {
          ADD_FAILURE() << job.name << " (" << kind.name << ") not taken";
          lost = true;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  watcher.Stop();
  if (lost) FAIL() << watcher.Lost();
  const std::chrono::duration<double> sending_time = Clock::now() - started;

  std::map<std::string, int> ended;
  for (const SentJob& job : load) {
    if (job.id <= 0) continue;
    const std::optional<ipp_jstate_t> state = ends.WaitFor(job.printer, job.id, 120s);
    ASSERT_TRUE(state) << job.name << " on " << job.printer << " has not ended";
    ++ended[ippEnumString("job-state", *state)];
    EXPECT_EQ(*state, IPP_JSTATE_COMPLETED)
        << job.name << " (" << kinds[job.kind].name << ") on " << job.printer;
  }
  ends.Stop();
  const std::chrono::duration<double> total_time = Clock::now() - started;
  sent.insert(sent.end(), load.begin(), load.end());

  // The file printer's jobs each wrote a file of their own; the network
  // printer's documents follow one another on its connections.
  std::vector<int> want_slow(kinds.size());
  int whole = 0;
  for (const SentJob& job : load) {
    if (job.id <= 0) continue;
    if (job.printer == "kitchen") {
      ++want_slow[job.kind];
      continue;
    }
    const bool same = server.DeviceOutput(job.printer, job.name) == want[job.kind];
    EXPECT_TRUE(same) << job.name << " (" << kinds[job.kind].name << ") printed otherwise";
    whole += same;
  }
  ASSERT_TRUE(slow.WaitUntilClosed(30s));
  std::map<Bytes, int> got_slow;
  size_t slow_bytes = 0, slow_documents = 0;
  for (const Bytes& stream : slow.Streams()) {
    slow_bytes += stream.size();
    for (Bytes& document : SplitDocuments(stream)) {
      ++slow_documents;
      ++got_slow[std::move(document)];
    }
  }
  for (size_t k = 0; k < kinds.size(); ++k) {
    const int got = got_slow[want[k]];
    EXPECT_EQ(got, want_slow[k]) << kinds[k].name << " documents on the network printer";
    whole += std::min(got, want_slow[k]);
    got_slow.erase(want[k]);
  }
  for (const auto& [document, count] : got_slow) {
    const auto decoded = preview::DecodeStream(document);
    const auto fault =
        decoded.error ? decoded.error : preview::CheckDocument(decoded.commands, document.size());
    ADD_FAILURE() << count << " document(s) of " << document.size()
                  << " bytes on the network printer are no job's: "
                  << (fault ? fault->message : "well formed");
  }

  // Each job started once: the log's starts per job id are the jobs of that
  // id on either printer.
  std::map<int, int> want_starts;
  for (const SentJob& job : sent)
    if (job.id > 0) ++want_starts[job.id];
  EXPECT_EQ(StartsInLog(server.Log()), want_starts);

  std::printf(
      "%d jobs from %d clients on 2 printers: sent in %.1f s, all ended in %.1f s (%.0f jobs/s); "
      "%d completed, %d printed whole; network printer %zu documents on %zu connections, %zu "
      "bytes; "
      "%d status requests answered, slowest %.0f ms\n",
      kJobs, kClients, sending_time.count(), total_time.count(), kJobs / total_time.count(),
      ended["completed"], whole, slow_documents, slow.Streams().size(), slow_bytes,
      watcher.answered(), watcher.slowest().count() * 1000);
}

// Sends Print-Job with the first `sent` bytes of `document` and then resets
// the connection, as a client that goes away in the middle of its upload.
void DropUpload(const AppServer& server, const std::string& printer, const std::string& name,
                const Bytes& document, const char* format, size_t sent) {
  http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER,
                              1, 2000, nullptr);
  if (http == nullptr) return;
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               server.PrinterUri(printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "kestrel-test");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
  const std::string resource = "/ipp/print/" + printer;
  if (cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE) ==
      HTTP_STATUS_CONTINUE) {
    cupsWriteRequestData(http, reinterpret_cast<const char*>(document.data()), sent);
    httpFlushWrite(http);
    std::this_thread::sleep_for(2ms);  // the server is reading the document now
  }
  const linger reset{1, 0};
  ::setsockopt(httpGetFd(http), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  httpClose(http);
  ippDelete(request);
}

// A picture that does not compress, so that half its PNG is a good part of it.
Bytes NoisePng(int32_t width, int32_t height) {
  std::vector<uint8_t> grey(size_t(width) * size_t(height));
  uint32_t state = 12345;
  for (uint8_t& pixel : grey) {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<uint8_t>(state >> 24);
  }
  return docs::WritePng(grey, width, height, {PNG_COLOR_TYPE_GRAY, 8});
}

// Clients that drop their uploads to one printer (PNG halfway, PWG raster
// after its first page of three) end their jobs there aborted, while jobs on
// the other printer complete, each a change the server saves in its state
// file: the server answers all the while, a PNG cut short prints nothing, and
// a raster job prints no more than its whole pages.
TEST(Load, UploadsDroppedMidwayAbortTheirJobsWhileTheServerGoesOn) {
  AppServer server({"log-level=info"});
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("counter"));
  ASSERT_TRUE(server.AddPrinter("kitchen"));
  server.SetRequestTimeout(10s);
  const Bytes receipt = PwgRaster({StripedPage(576, 80, 5)});
  const Bytes noise = NoisePng(400, 400);
  const std::vector<PwgPage> pages = {StripedPage(576, 200, 1), StripedPage(576, 200, 2),
                                      StripedPage(576, 200, 3)};
  const Bytes raster = PwgRaster(pages);
  const size_t first_page = PwgRaster({pages[0]}).size();

  std::atomic<bool> lost{false};
  std::atomic<bool> dropping{true};
  Watcher watcher(server, "counter", lost);
  EndedJobs ends(server, {"counter", "kitchen"});
  std::vector<std::vector<int>> printed(2);
  std::vector<std::thread> threads;
  for (size_t c = 0; c < printed.size(); ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; dropping && !lost; ++i) {
        const std::string name = "receipt-" + std::to_string(c) + "-" + std::to_string(i);
        const int id = server.PrintJob("counter", name, receipt, "image/pwg-raster");
        if (id <= 0) lost = true;
        printed[c].push_back(id);
      }
    });
  }
  constexpr int kDroppers = 4, kDrops = 50;
  std::vector<std::thread> droppers;
  for (int c = 0; c < kDroppers; ++c) {
    droppers.emplace_back([&, c] {
      for (int i = 0; i < kDrops && !lost; ++i) {
        const std::string name = std::to_string(c) + "-" + std::to_string(i);
        if (i % 2 == 0)
          DropUpload(server, "kitchen", "png-" + name, noise, "image/png", noise.size() / 2);
        else
          DropUpload(server, "kitchen", "pwg-" + name, raster, "image/pwg-raster", first_page);
      }
    });
  }
  for (std::thread& dropper : droppers) dropper.join();
  dropping = false;
  for (std::thread& thread : threads) thread.join();
  watcher.Stop();
  if (lost) FAIL() << watcher.Lost();

  size_t completed = 0;
  for (const auto& ids : printed) {
    for (const int id : ids) {
      const auto end = server.WaitForJob("counter", id, 60s);
      ASSERT_TRUE(end) << "receipt job " << id << " has not ended";
      EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << "receipt job " << id << ": " << end->message;
      completed += end->state == IPP_JSTATE_COMPLETED;
    }
  }
  // Every upload that became a job ended it aborted; what reached the
  // printer is whole raster pages in a well-formed document.
  const auto not_ended = [&] {
    ipp_t* response = server.Request(IPP_OP_GET_JOBS, "kitchen", [](ipp_t* r) {
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    });
    const bool any = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) != nullptr;
    ippDelete(response);
    return any;
  };
  for (int wait = 0; wait < 300 && not_ended(); ++wait) std::this_thread::sleep_for(100ms);
  const std::map<int, ipp_jstate_t> dropped = server.EndedJobs("kitchen");
  EXPECT_GT(dropped.size(), size_t{kDroppers * kDrops / 2}) << "too few uploads became jobs";
  for (const auto& [id, state] : dropped) EXPECT_EQ(state, IPP_JSTATE_ABORTED) << "job " << id;
  size_t raster_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(server.DeviceDir("kitchen"))) {
    const std::string file = entry.path().filename().string();
    EXPECT_EQ(file.rfind("pwg-", 0), 0u) << file << " printed";
    const Bytes stream = ReadFile(entry.path().string());
    const auto decoded = preview::DecodeStream(stream);
    EXPECT_FALSE(decoded.error) << file;
    EXPECT_FALSE(preview::CheckDocument(decoded.commands, stream.size())) << file;
    EXPECT_LE(preview::SummarizeStream(stream, decoded.commands).band_rows, 200u) << file;
    ++raster_files;
  }
  std::printf(
      "%d uploads dropped: %zu jobs aborted, %zu raster ones printed their first page; "
      "%zu receipts printed meanwhile; %d status requests answered, slowest %.0f ms\n",
      kDroppers * kDrops, dropped.size(), raster_files, completed, watcher.answered(),
      watcher.slowest().count() * 1000);
}

// Label jobs sent together to one printer: each is checked against the
// printer's media sizes twice at once, when it is taken (by PAPPL) and when it
// starts (by the driver), while the other clients' jobs are taken. Every one
// keeps its media-col: none is answered with an ignored attribute, and each
// prints on its label as the filter prints it.
TEST(Load, LabelJobsSentTogetherKeepTheirMediaCol) {
  AppServer server({"log-level=info"});
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("labels"));
  server.SetRequestTimeout(10s);
  const Bytes label = PwgRaster({StripedPage(400, 240, 9)});
  const Bytes want =
      RunFilterOnRaster(label, "PageSize=Custom.50.00x30.00mm MediaType=1", kPpd).out;
  constexpr int kLabelClients = 8, kLabels = 60;
  std::vector<std::vector<std::pair<int, ipp_status_t>>> taken(kLabelClients);
  EndedJobs ends(server, {"labels"});
  std::vector<std::thread> clients;
  for (int c = 0; c < kLabelClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kLabels; ++i) {
        ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
        const int id =
            server.PrintJob("labels", "label-" + std::to_string(c) + "-" + std::to_string(i), label,
                            "image/pwg-raster", GapLabel(5000, 3000), &status);
        taken[size_t(c)].emplace_back(id, status);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  int whole = 0;
  for (int c = 0; c < kLabelClients; ++c) {
    for (int i = 0; i < kLabels; ++i) {
      const std::string name = "label-" + std::to_string(c) + "-" + std::to_string(i);
      const auto [id, status] = taken[size_t(c)][size_t(i)];
      EXPECT_EQ(status, IPP_STATUS_OK) << name << ": " << ippErrorString(status);
      ASSERT_GT(id, 0) << name;
      const auto end = ends.WaitFor("labels", id, 60s);
      ASSERT_TRUE(end) << name;
      EXPECT_EQ(*end, IPP_JSTATE_COMPLETED) << name;
      const bool same = server.DeviceOutput("labels", name) == want;
      EXPECT_TRUE(same) << name << " printed otherwise";
      whole += same;
    }
  }
  std::printf("%d label jobs from %d clients: %d printed on their label\n", kLabelClients * kLabels,
              kLabelClients, whole);
}

// A network printer that does not answer (switched off) keeps its job
// waiting and holds up nothing else: while the job waits to reach it, the
// server answers requests for that printer and for another, which prints;
// once the printer answers, the job prints.
TEST(Load, APrinterThatDoesNotAnswerHoldsUpNothingElse) {
  SocketPrinter off(0, 0, true);
  AppServer server({"log-level=info"});
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("counter"));
  ASSERT_TRUE(server.AddPrinter("kitchen", "kestrel_tk51", "", off.Uri()));
  server.SetRequestTimeout(10s);
  const Bytes label = docs::WritePng(docs::GreyWithBlack(200, 120, {20, 10, 80, 60}), 200, 120,
                                     {PNG_COLOR_TYPE_GRAY, 8});
  const int alone = server.PrintJob("counter", "alone", label, "image/png", GapLabel(5000, 3000));
  ASSERT_GT(alone, 0);
  ASSERT_TRUE(server.WaitForJob("counter", alone));
  const Bytes want = server.DeviceOutput("counter", "alone");
  const Bytes receipt = PwgRaster({StripedPage(576, 80, 5)});
  const Bytes receipt_stream = RunFilterOnRaster(receipt, "", kPpd).out;

  const int waiting =
      server.PrintJob("kitchen", "waiting", label, "image/png", GapLabel(5000, 3000));
  ASSERT_GT(waiting, 0);
  std::atomic<bool> lost{false};
  {
    Watcher watcher(server, "kitchen", lost);
    int receipts = 0;
    for (int i = 0; (i < 5 || watcher.answered() < 10) && !lost; ++i, ++receipts) {
      const std::string name = "receipt-" + std::to_string(i);
      const int id = server.PrintJob("counter", name, receipt, "image/pwg-raster");
      const auto end = id > 0 ? server.WaitForJob("counter", id, 20s) : std::nullopt;
      if (!end) {
        lost = true;
        break;
      }
      EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << name;
      EXPECT_TRUE(BytesEqual(server.DeviceOutput("counter", name), receipt_stream)) << name;
    }
    watcher.Stop();
    if (lost) FAIL() << watcher.Lost();
    EXPECT_GT(watcher.answered(), 0);
    EXPECT_EQ(server.JobState("kitchen", waiting).value_or(JobEnd{}).state, IPP_JSTATE_PROCESSING);
    std::printf(
        "while the printer did not answer: 5 receipts printed on the other, %d status "
        "requests for it answered, slowest %.0f ms\n",
        watcher.answered(), watcher.slowest().count() * 1000);
  }

  off.Answer();
  const auto end = server.WaitForJob("kitchen", waiting, 60s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED) << end->message;
  ASSERT_TRUE(off.WaitForStreams(1, 30s));
  EXPECT_TRUE(BytesEqual(off.Streams()[0], want));
}

}  // namespace
}  // namespace kestrel::test
