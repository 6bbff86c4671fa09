// Point-of-sale terminals that each keep two jobs queued on their printer:
// a job always waits while another prints, so that each one starts as the
// last one on its printer ends. Several clients do so on each of a few
// printers at once (file: devices, and a network printer that keeps its
// connection open from one job to the next), with PNG, JPEG and PWG raster
// jobs. Every job completes and prints once and whole, and the server goes on
// answering.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "documents/document_files.h"
#include "printer_app/app_server.h"
#include "printer_app/media_col.h"
#include "printer_app/socket_printer.h"
#include "printer_app/stream_documents.h"
#include "support/test_util.h"

namespace kestrel::test {
namespace {

namespace docs = documents::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server that closed a file: device after the printer was free for the
// next job, which could take the open device, crashed within the first
// 4,000 jobs of this test four runs in five, most within a second.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kJobsPerClient = 120;  // the instrumented server is several times slower
#else
constexpr int kJobsPerClient = 500;
#endif
constexpr int kClientsPerPrinter = 2;
// The jobs a client has sent that have not ended, at most: the next one is
// sent while the last one waits.
constexpr size_t kQueued = 2;

const std::vector<std::string> kFilePrinters = {"till-1", "till-2", "till-3"};
const std::string kNetworkPrinter = "kitchen";

struct Kind {
  const char* name;
  Bytes document;
  const char* format;
  AttributeAdder attributes;
};

std::vector<Kind> Kinds() {
  const auto label = [](ipp_t* r) {
    AddMediaCol(r, {.width = 5000, .length = 3000, .tracking = "gap"});
  };
  return {
      {"png",
       docs::WritePng(docs::GreyWithBlack(300, 160, {20, 10, 120, 60}), 300, 160,
                      {PNG_COLOR_TYPE_GRAY, 8}),
       "image/png", label},
      {"jpeg",
       docs::WriteJpeg(docs::GreyWithBlack(320, 200, {40, 30, 200, 80}, 200), 320, 200, false, 203),
       "image/jpeg", label},
      {"pwg", PwgRaster({StripedPage(576, 240, 7)}), "image/pwg-raster", {}},
  };
}

struct Job {
  std::string printer, name;
  size_t kind = 0;
  int id = 0;
  JobEnd end;
};

// Waits until the job has ended, asking every few milliseconds (the clients
// send the next job as soon as one ends); false when the server stopped
// answering or the job did not end within a minute.
bool AwaitEnd(const AppServer& server, Job& job) {
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    const std::optional<JobEnd> state = server.JobState(job.printer, job.id);
    if (!state) return false;
    if (state->state >= IPP_JSTATE_CANCELED) {
      job.end = *state;
      return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(BackToBack, ClientsKeepingTwoJobsQueuedOnEachPrinterGetEveryJobPrintedOnceAndWhole) {
  SocketPrinter network;
  AppServer server;
  ASSERT_TRUE(server.running());
  for (const std::string& printer : kFilePrinters) ASSERT_TRUE(server.AddPrinter(printer));
  ASSERT_TRUE(server.AddPrinter(kNetworkPrinter, "kestrel_tk51", "", network.Uri()));
  // A server that stops answering fails the test instead of hanging it.
  server.SetRequestTimeout(10s);

  // What each kind prints alone, on an idle printer.
  const std::vector<Kind> kinds = Kinds();
  std::vector<Bytes> want;
  for (const Kind& kind : kinds) {
    const std::string name = std::string("alone-") + kind.name;
    const int id =
        server.PrintJob(kFilePrinters[0], name, kind.document, kind.format, kind.attributes);
    ASSERT_GT(id, 0) << kind.name;
    const auto end = server.WaitForJob(kFilePrinters[0], id);
    ASSERT_TRUE(end && end->state == IPP_JSTATE_COMPLETED) << kind.name;
    want.push_back(server.DeviceOutput(kFilePrinters[0], name));
    ASSERT_FALSE(want.back().empty()) << kind.name;
  }

  // Client c of printer p sends its jobs of every kind in turn, starting
  // with a kind of its own, each once no more than one of its others waits
  // or prints.
  std::vector<std::string> printers = kFilePrinters;
  printers.push_back(kNetworkPrinter);
  const size_t clients = printers.size() * kClientsPerPrinter;
  std::vector<std::vector<Job>> sent(clients);
  std::atomic<bool> lost{false};
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (size_t c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::string& printer = printers[c % printers.size()];
      std::vector<Job>& jobs = sent[c];
      jobs.resize(kJobsPerClient);
      std::deque<size_t> queued;
      for (size_t i = 0; i < jobs.size() && !lost; ++i) {
        while (queued.size() >= kQueued && !lost) {
          if (!AwaitEnd(server, jobs[queued.front()])) lost = true;
          queued.pop_front();
        }
        Job& job = jobs[i];
        job.printer = printer;
        job.name = printer + "-" + std::to_string(c) + "-" + std::to_string(i);
        job.kind = (c + i) % kinds.size();
        const Kind& kind = kinds[job.kind];
        ipp_status_t status = IPP_STATUS_OK;
        job.id = server.PrintJob(printer, job.name, kind.document, kind.format, kind.attributes,
                                 &status);
        if (job.id <= 0) {
          ADD_FAILURE() << job.name << " (" << kind.name
                        << ") not taken: " << ippErrorString(status) << " ("
                        << cupsLastErrorString() << ")";
          lost = true;
        }
        queued.push_back(i);
      }
      for (; !queued.empty() && !lost; queued.pop_front())
        if (!AwaitEnd(server, jobs[queued.front()])) lost = true;
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::chrono::duration<double> took = Clock::now() - started;
  if (lost) {
    const std::string log = server.Log();
    FAIL() << "the server stopped answering or a job did not end; exit status "
           << server.ExitStatus().value_or(-1) << ", output:\n"
           << server.Output() << "\nlog ends:\n"
           << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
  }

  // Every job completed; a file printer's jobs each wrote their file and
  // nothing else, the network printer got each job's document once.
  std::map<std::string, std::set<std::string>> want_files;
  for (const Kind& kind : kinds)
    want_files[kFilePrinters[0]].insert(std::string("alone-") + kind.name + ".prn");
  std::map<size_t, int> want_network;
  size_t completed = 0, whole = 0;
  for (const std::vector<Job>& jobs : sent) {
    for (const Job& job : jobs) {
      EXPECT_EQ(job.end.state, IPP_JSTATE_COMPLETED)
          << job.name << " (" << kinds[job.kind].name << "): " << job.end.message;
      completed += job.end.state == IPP_JSTATE_COMPLETED;
      if (job.printer == kNetworkPrinter) {
        ++want_network[job.kind];
        continue;
      }
      want_files[job.printer].insert(job.name + ".prn");
      const bool same = server.DeviceOutput(job.printer, job.name) == want[job.kind];
      EXPECT_TRUE(same) << job.name << " (" << kinds[job.kind].name << ") printed otherwise";
      whole += same;
    }
  }
  for (const std::string& printer : kFilePrinters) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(server.DeviceDir(printer)))
      files.insert(entry.path().filename().string());
    EXPECT_EQ(files, want_files[printer]) << printer;
  }
  ASSERT_TRUE(network.WaitUntilClosed(30s));
  std::map<Bytes, int> got_network;
  size_t connections = 0;
  for (const Bytes& stream : network.Streams()) {
    ++connections;
    for (Bytes& document : SplitDocuments(stream)) ++got_network[std::move(document)];
  }
  for (size_t k = 0; k < kinds.size(); ++k) {
    const int got = got_network[want[k]];
    EXPECT_EQ(got, want_network[k]) << kinds[k].name << " documents on the network printer";
    whole += size_t(std::min(got, want_network[k]));
    got_network.erase(want[k]);
  }
  for (const auto& [document, count] : got_network)
    ADD_FAILURE() << count << " document(s) of " << document.size()
                  << " bytes on the network printer are no job's";

  ipp_t* response = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, kNetworkPrinter);
  EXPECT_NE(response, nullptr) << "the server no longer answers";
  ippDelete(response);

  const size_t total = clients * kJobsPerClient;
  std::printf(
      "%zu jobs from %zu clients, %zu queued each, on %zu printers in %.1f s (%.0f jobs/s): %zu "
      "completed, %zu printed whole; the network printer's on %zu connections\n",
      total, clients, kQueued, printers.size(), took.count(), double(total) / took.count(),
      completed, whole, connections);
}

}  // namespace
}  // namespace kestrel::test
