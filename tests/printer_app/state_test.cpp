// The printer application's state file, where its printers and their
// settings live across restarts: a damaged one is kept and read as far as it
// can be, a change confirmed to its client survives a kill, a change that
// cannot be saved is an error, a save cut short leaves the previous state
// whole, and a restart brings back the newest finished jobs a printer keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "printer_app/app_server.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// What the server says, in its log and on standard error, of a state file it
// could not read whole.
constexpr const char* kDamagedNotice = "could not be read whole";
// What a sub-command, an IPP client and a web page are told of a change that
// could not be saved.
constexpr const char* kUnsavedNotice = "Unable to save the changes";

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The files in `dir` whose names start with `prefix`.
std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The printers the server has, by the printers sub-command.
std::vector<std::string> Printers(const AppServer& server) {
  const ProgramRun run = server.Command({"printers"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::istringstream lines(std::string(run.out.begin(), run.out.end()));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

// A printer attribute as text ("" when the printer does not answer).
std::string PrinterValue(const AppServer& server, const std::string& printer, const char* name) {
  ipp_t* response = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, printer, [&](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
  });
  char text[1024] = "";
  if (response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK)
    ippAttributeString(ippFindAttribute(response, name, IPP_TAG_ZERO), text, sizeof text);
  ippDelete(response);
  return text;
}

std::string SystemLocation(const AppServer& server) {
  ipp_t* response = server.Request(IPP_OP_GET_SYSTEM_ATTRIBUTES, "", [](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "system-location");
  });
  const char* location =
      ippGetString(ippFindAttribute(response, "system-location", IPP_TAG_ZERO), 0, nullptr);
  std::string text = location != nullptr ? location : "";
  ippDelete(response);
  return text;
}

ipp_status_t SetPrintMode(const AppServer& server, const std::string& printer, const char* mode) {
  return server.SetPrinterAttributes(printer, [&](ipp_t* r) {
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "kestrel-print-mode-default", nullptr, mode);
  });
}

// A small label page as PWG raster.
std::vector<uint8_t> Label() {
  PwgPage page{320, 80, std::vector<uint8_t>(320 * 80, 255)};
  std::fill(page.pixels.begin(), page.pixels.begin() + 320 * 20, 0);
  return PwgRaster({page});
}

// The ids of the printer's jobs that have ended, newest first.
std::vector<int> EndedJobs(const AppServer& server, const std::string& printer) {
  ipp_t* response = server.Request(IPP_OP_GET_JOBS, printer, [](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  });
  std::vector<int> ids;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
    if (ippGetName(a) != nullptr && std::string(ippGetName(a)) == "job-id")
      ids.push_back(ippGetInteger(a, 0));
  ippDelete(response);
  std::sort(ids.rbegin(), ids.rend());
  return ids;
}

class StateTest : public ::testing::Test {
 protected:
  // Every server of a test runs in the test's own directory, so that the
  // next one takes over the last one's state.
  void SetUp() override {
    dir_ = TempPath("app");
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  }

  std::unique_ptr<AppServer> Start(std::vector<std::string> options = {}) {
    auto server = std::make_unique<AppServer>(dir_, false, std::move(options));
    EXPECT_TRUE(server->running());
    return server;
  }

  std::string StatePath() const { return dir_ + "/app.state"; }

  std::string dir_;
};

// Two printers saved the usual way: "one" with a location and two jobs
// printed, "two" with a darkness of its own; the state file's text.
std::string TwoPrinterState(const std::string& dir) {
  {
    AppServer server(dir, false);
    EXPECT_TRUE(server.AddPrinter("one"));
    EXPECT_TRUE(server.AddPrinter("two"));
    for (const char* name : {"first", "second"}) {
      const int job = server.PrintJob("one", name, Label(), "image/pwg-raster");
      EXPECT_TRUE(job > 0 && server.WaitForJob("one", job)) << name;
    }
    const std::string page = server.PostWebForm("/one/config", {{"location", "Back room"}});
    EXPECT_NE(page.find("Changes saved."), std::string::npos) << page;
    const ProgramRun modify =
        server.Command({"modify", "-d", "two", "-o", "printer-darkness-configured=40"});
    EXPECT_EQ(modify.exit_status, 0) << modify.err;
  }
  return ReadText(dir + "/app.state");
}

// `state` with the first `from` at or after `after` replaced by `to`.
std::string Replaced(std::string state, const std::string& after, const std::string& from,
                     const std::string& to) {
  const size_t start = state.find(after);
  const size_t at = start == std::string::npos ? start : state.find(from, start);
  EXPECT_NE(at, std::string::npos) << "no " << from << " after " << after;
  if (at != std::string::npos) state.replace(at, from.size(), to);
  return state;
}

TEST_F(StateTest, ADamagedStateFileIsKeptReportedAndReadAsFarAsItCanBe) {
  const std::string good = TwoPrinterState(dir_);
  ASSERT_NE(good.find("printer-darkness-configured 40"), std::string::npos) << good;
  ASSERT_NE(good.find("Location Back room"), std::string::npos) << good;
  const size_t second_printer = good.find("<Printer", good.find("<Printer") + 1);
  ASSERT_NE(second_printer, std::string::npos);
  ASSERT_LT(good.size() / 2, second_printer) << "the half must end inside the first printer";

  std::mt19937 random(18);
  std::string noise(good.size(), '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xff);

  struct Case {
    const char* name;
    std::string state;
    std::vector<std::string> printers;  // what the server starts with
    const char* darkness_of_two;        // its printer-darkness-configured, when read whole
    size_t jobs_of_one;                 // the ended jobs "one" keeps, when read whole
  };
  const std::vector<Case> cases = {
      {"random bytes", noise, {}, nullptr, 0},
      {"empty, as a save that truncated it and crashed leaves it", "", {}, nullptr, 0},
      {"cut to half", good.substr(0, good.size() / 2), {"one"}, nullptr, 0},
      {"a byte of the first printer's definition",
       Replaced(good, "<Printer", " name=", " nxme="),
       {"two"},
       "40",
       0},
      {"the first printer's first byte",
       Replaced(good, "\n<Printer", "<Printer", "=Printer"),
       {"two"},
       "40",
       0},
      {"the first printer's end",
       Replaced(good, "<Printer", "</Printer>", "</Prynter>"),
       {"one", "two"},
       "40",
       2},
      {"a byte of the first job",
       Replaced(good, "\nJob ", " username=", " usernxme="),
       {"one", "two"},
       "40",
       1},
      {"a byte of a value",
       Replaced(good, "name=\"two\"", "darkness-configured 40", "darkness-configured 4O"),
       {"one", "two"},
       nullptr,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteText(StatePath(), c.state);
    {
      auto server = Start();
      EXPECT_EQ(Printers(*server), c.printers);
      const std::vector<std::string> kept = FilesStartingWith(dir_, "app.state.damaged-");
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(ReadText(dir_ + "/" + kept[0]), c.state) << "the damaged file is kept as it was";
      const std::string out = ReadText(dir_ + "/app.out");
      EXPECT_NE(out.find(kDamagedNotice), std::string::npos) << "on standard error:\n" << out;
      EXPECT_NE(out.find(kept[0]), std::string::npos) << "naming the kept file:\n" << out;
      EXPECT_NE(ReadText(dir_ + "/app.log").find(kDamagedNotice), std::string::npos);
      // A printer of the damaged part does not lend its values to the system
      // or to another printer.
      EXPECT_EQ(SystemLocation(*server), "");
      if (std::count(c.printers.begin(), c.printers.end(), "one")) {
        EXPECT_NE(PrinterValue(*server, "one", "printer-darkness-configured"), "40");
      }
      if (c.darkness_of_two != nullptr) {
        EXPECT_EQ(PrinterValue(*server, "two", "printer-darkness-configured"), c.darkness_of_two);
      }
      if (c.jobs_of_one > 0) {
        EXPECT_EQ(EndedJobs(*server, "one").size(), c.jobs_of_one);
      }
      server.reset();
    }
    // What was read was saved whole at once: the next start finds the same
    // printers and nothing damaged.
    auto again = Start();
    EXPECT_EQ(Printers(*again), c.printers);
    EXPECT_EQ(FilesStartingWith(dir_, "app.state.damaged-").size(), 1u);
    EXPECT_EQ(Count(ReadText(dir_ + "/app.out"), kDamagedNotice), 1u);
  }
}

// A state file as the previous version of the application saved it, without
// the checksum line, loads as it is.
TEST_F(StateTest, AStateFileWithoutAChecksumLineLoadsWhole) {
  const std::string good = TwoPrinterState(dir_);
  ASSERT_EQ(good.rfind("Checksum sha2-256 ", 0), 0u) << good;
  WriteText(StatePath(), good.substr(good.find('\n') + 1));
  auto server = Start();
  EXPECT_EQ(Printers(*server), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(PrinterValue(*server, "two", "printer-darkness-configured"), "40");
  EXPECT_TRUE(FilesStartingWith(dir_, "app.state.damaged-").empty());
  EXPECT_EQ(ReadText(dir_ + "/app.out").find(kDamagedNotice), std::string::npos);
}

// Each change is on disk when its client is told it was made: SIGKILL right
// after the answer loses none of them.
TEST_F(StateTest, AChangeConfirmedToItsClientSurvivesAKill) {
  struct Change {
    const char* name;
    std::function<void(AppServer&)> make;
    std::function<void(AppServer&)> check;  // on the next server
  };
  const std::vector<Change> changes = {
      {"add", [](AppServer& s) { EXPECT_TRUE(s.AddPrinter("one")); },
       [](AppServer& s) { EXPECT_EQ(Printers(s), std::vector<std::string>{"one"}); }},
      {"modify",
       [](AppServer& s) {
         const ProgramRun run =
             s.Command({"modify", "-d", "one", "-o", "printer-darkness-configured=42"});
         EXPECT_EQ(run.exit_status, 0) << run.err;
       },
       [](AppServer& s) {
         EXPECT_EQ(PrinterValue(s, "one", "printer-darkness-configured"), "42");
       }},
      {"Set-Printer-Attributes",
       [](AppServer& s) { EXPECT_EQ(SetPrintMode(s, "one", "photo"), IPP_STATUS_OK); },
       [](AppServer& s) {
         EXPECT_EQ(PrinterValue(s, "one", "kestrel-print-mode-default"), "photo");
       }},
      {"the printing defaults page",
       [](AppServer& s) {
         const std::string page = s.PostWebForm(
             "/one/printing", {{"kestrel-print-mode", "graphics-fine"}, {"print-darkness", "5"}});
         EXPECT_NE(page.find("Changes saved."), std::string::npos) << page;
       },
       [](AppServer& s) {
         EXPECT_EQ(PrinterValue(s, "one", "kestrel-print-mode-default"), "graphics-fine");
       }},
      {"add another", [](AppServer& s) { EXPECT_TRUE(s.AddPrinter("two")); },
       [](AppServer& s) { EXPECT_EQ(Printers(s), (std::vector<std::string>{"one", "two"})); }},
      {"the default printer (Set-System-Attributes)",
       [](AppServer& s) {
         const ProgramRun run = s.Command({"default", "-d", "two"});
         EXPECT_EQ(run.exit_status, 0) << run.err;
       },
       [](AppServer& s) {
         const ProgramRun run = s.Command({"default"});
         EXPECT_EQ(std::string(run.out.begin(), run.out.end()), "two\n") << run.err;
       }},
  };
  auto server = Start();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make(*server);
    server->Kill();
    server = Start();
    change.check(*server);
  }
}

// A state that cannot be written (its directory gone) makes every change an
// error to the one who made it; jobs and questions go on as before, and the
// next save that can be written keeps all the changes.
TEST_F(StateTest, AChangeThatCannotBeSavedIsAnErrorAndTheNextSaveKeepsIt) {
  const std::string state_dir = dir_ + "/state";
  fs::create_directories(state_dir);
  const std::vector<std::string> options = {"state-file=" + state_dir + "/app.state"};
  auto server = Start(options);
  ASSERT_TRUE(server->AddPrinter("one"));
  fs::remove_all(state_dir);

  const ProgramRun modify =
      server->Command({"modify", "-d", "one", "-o", "printer-darkness-configured=42"});
  EXPECT_NE(modify.exit_status, 0);
  EXPECT_NE(modify.err.find(kUnsavedNotice), std::string::npos) << modify.err;
  EXPECT_EQ(SetPrintMode(*server, "one", "photo"), IPP_STATUS_ERROR_INTERNAL);
  const std::string page = server->PostWebForm("/one/printing", {{"print-darkness", "5"}});
  EXPECT_NE(page.find(kUnsavedNotice), std::string::npos) << page;
  const ProgramRun add =
      server->Command({"add", "-d", "two", "-v", "file:///dev/null", "-m", "kestrel_tk51"});
  EXPECT_NE(add.exit_status, 0);
  EXPECT_NE(add.err.find(kUnsavedNotice), std::string::npos) << add.err;

  // Nothing else is refused for it.
  const int job = server->PrintJob("one", "label", Label(), "image/pwg-raster");
  ASSERT_GT(job, 0);
  const auto end = server->WaitForJob("one", job);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(PrinterValue(*server, "one", "kestrel-print-mode-default"), "photo");

  fs::create_directories(state_dir);
  const ProgramRun again =
      server->Command({"modify", "-d", "one", "-o", "printer-darkness-configured=43"});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  server->Kill();
  server = Start(options);
  EXPECT_EQ(Printers(*server), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(PrinterValue(*server, "one", "printer-darkness-configured"), "43");
  EXPECT_EQ(PrinterValue(*server, "one", "kestrel-print-mode-default"), "photo");
}

// A state file that cannot be written is told on standard error at the
// start, before any change is lost to it; the server runs all the same.
TEST_F(StateTest, AStateFileThatCannotBeWrittenIsToldAtTheStart) {
  const std::string state = dir_ + "/missing/app.state";
  auto server = Start({"state-file=" + state});
  const std::string out = ReadText(dir_ + "/app.out");
  EXPECT_NE(out.find("Cannot write the state file '" + state + "': No such file or directory"),
            std::string::npos)
      << out;
  EXPECT_TRUE(Printers(*server).empty()) << "the server answers";
}

// A limit on the size of the files the server writes, as a full disk would
// set, for the servers started while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The server is told by a failed write, not killed by SIGXFSZ; the
    // ignored signal is inherited across exec.
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

// A save that cannot be completed (here: the file would grow past the limit
// on file size, as on a full disk) is reported and leaves the state saved
// before it whole.
TEST_F(StateTest, ASaveCutShortLeavesTheLastWholeState) {
  const std::string whole = TwoPrinterState(dir_);
  std::unique_ptr<AppServer> server;
  {
    // Room for the two printers, not for a third.
    const FileSizeLimit limit(whole.size() + 512);
    server = Start();
  }
  const ProgramRun add =
      server->Command({"add", "-d", "three", "-v", "file:///dev/null", "-m", "kestrel_tk51"});
  EXPECT_NE(add.exit_status, 0);
  EXPECT_NE(add.err.find(std::string(kUnsavedNotice) + ", which will be lost when the server "
                                                       "restarts: File too large."),
            std::string::npos)
      << add.err;
  EXPECT_EQ(ReadText(StatePath()), whole);
  server->Kill();

  server = Start();
  EXPECT_EQ(Printers(*server), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(PrinterValue(*server, "two", "printer-darkness-configured"), "40");
  EXPECT_TRUE(FilesStartingWith(dir_, "app.state.damaged-").empty());
  EXPECT_TRUE(FilesStartingWith(dir_, "app.state.").empty()) << "no temporary file is left";
}

// Of the jobs that ended, a restart brings back the newest the printer keeps
// (max-completed-jobs, 100); their job-attributes files are gone from the
// spool directory, and job ids go on from where they were.
TEST_F(StateTest, ARestartKeepsTheNewestEndedJobsAPrinterKeeps) {
  constexpr int kJobs = 105;
  constexpr int kKept = 100;
  auto server = Start();
  ASSERT_TRUE(server->AddPrinter("one"));
  const std::vector<uint8_t> label = Label();
  int last = 0;
  for (int i = 0; i < kJobs; ++i) {
    last = server->PrintJob("one", "label", label, "image/pwg-raster");
    ASSERT_GT(last, 0);
  }
  ASSERT_TRUE(server->WaitForJob("one", last));
  ASSERT_EQ(EndedJobs(*server, "one").size(), static_cast<size_t>(kJobs));
  server.reset();

  server = Start();
  const std::vector<int> ended = EndedJobs(*server, "one");
  ASSERT_EQ(ended.size(), static_cast<size_t>(kKept));
  EXPECT_EQ(ended.front(), last);
  EXPECT_EQ(ended.back(), last - kKept + 1);
  std::vector<std::string> attribute_files;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/spool"))
    if (entry.path().extension() == ".ipp") attribute_files.push_back(entry.path().string());
  EXPECT_TRUE(attribute_files.empty()) << attribute_files.size() << " left, " << attribute_files[0];
  EXPECT_EQ(server->PrintJob("one", "label", label, "image/pwg-raster"), last + 1);
}

}  // namespace
}  // namespace kestrel::test
