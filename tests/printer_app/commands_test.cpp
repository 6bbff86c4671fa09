// The printer application's command line against a server of the test's own,
// and the driver picked by a printer's IEEE 1284 device ID.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "printer_app/app_server.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

// Runs the printer application end to end: each test starts an AppServer of its own, drives it
// with sub-commands through Command or with IPP messages through Request, and judges it by exit
// status, printed text, log and device output. The helpers turn a run's output, a printer
// attribute or a web page into strings that can be compared. A test checks that the server is
// running before it uses it, and adds a printer before it names one. Job output is read only after
// WaitForJob, as printing goes on apart from the command that started it.
const std::string kPpdOption =
    std::string("ppd-file=") + KESTREL_SOURCE_DIR + "/ppd/kestrel-tk51.ppd";

std::string Out(const ProgramRun& run) { return std::string(run.out.begin(), run.out.end()); }

// Gives "" alike for no response, a missing attribute and a value that is not a string, so a
// caller comparing with non-empty text fails in each case without a null check.
std::string PrinterText(const AppServer& server, const std::string& printer, const char* name) {
  ipp_t* response = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, printer);
  const char* value =
      response ? ippGetString(ippFindAttribute(response, name, IPP_TAG_ZERO), 0, nullptr) : nullptr;
  // The value points into the response, so it is copied before ippDelete frees it.
  const std::string text = value ? value : "";
  ippDelete(response);
  return text;
}

// The status of a GET of `path` from the server's web pages.
http_status_t Get(const AppServer& server, const std::string& path, std::string& body) {
  http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER,
                              1, 5000, nullptr);
  if (http == nullptr) return HTTP_STATUS_ERROR;
  httpClearFields(http);
  // Stays the result when the request cannot be sent, so the caller sees an error and an untouched
  // body.
  http_status_t status = HTTP_STATUS_ERROR;
  if (httpGet(http, path.c_str()) == 0) {
    // httpUpdate gives CONTINUE while header lines are still coming in; the empty loop ends with
    // the final status or an error.
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    char buffer[8192];
    ssize_t got;
    // Ends at 0, the end of the body, or at a negative read error. The text is added to what
    // `body` already holds, so the caller passes an empty string for each page.
    while ((got = httpRead2(http, buffer, sizeof buffer)) > 0)
      body.append(buffer, static_cast<size_t>(got));
  }
  httpClose(http);
  return status;
}

// PAPPL's web pages need the footer the application sets; without one every
// page brings the server down.
TEST(Commands, TheWebPagesAnswer) {
  AppServer server;
  ASSERT_TRUE(server.running());
  std::printf("from start to the first IPP answer: %.3f s\n", server.time_to_answer().count());
  ASSERT_TRUE(server.AddPrinter("tk51"));
  for (const char* path : {"/", "/tk51", "/tk51/printing", "/tk51/media", "/tk51/supplies"}) {
    std::string body;
    EXPECT_EQ(Get(server, path, body), HTTP_STATUS_OK) << path;
    EXPECT_NE(body.find("kestrel printer application"), std::string::npos) << path;
  }
  std::string printing;
  Get(server, "/tk51/printing", printing);
  EXPECT_NE(printing.find("kestrel-print-mode"), std::string::npos);
  ipp_t* alive = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, "tk51");
  EXPECT_NE(alive, nullptr) << "the server still answers";
  // ippDelete accepts null, so this holds even after the check above has failed.
  ippDelete(alive);
}

TEST(Commands, DriversListsTheOneDriverAndMatchesItsDeviceId) {
  AppServer server;
  ASSERT_TRUE(server.running());
  const ProgramRun all = server.Command({"drivers", "-o", kPpdOption});
  EXPECT_EQ(all.exit_status, 0) << all.err;
  EXPECT_EQ(Out(all), "kestrel_tk51 \"QRVN TK51\" \"MFG:QRVN;MDL:TK51;\"\n");
  // The make in lower case and the extra CMD field must not matter: the answer is the same line as
  // without a device ID.
  const ProgramRun ours = server.Command(
      {"drivers", "-o", kPpdOption, "-o", "device-id=MFG:qrvn;MDL:TK51;CMD:ESCPOS;"});
  EXPECT_EQ(Out(ours), Out(all));
  // The model alone is not enough: with the same MDL but another MFG the list is empty.
  const ProgramRun other =
      server.Command({"drivers", "-o", kPpdOption, "-o", "device-id=MFG:Other;MDL:TK51;"});
  EXPECT_EQ(Out(other), "");
}

TEST(Commands, ThePrintersDeviceIdPicksTheDriverWhenNoneIsGiven) {
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("byid", "auto", "MFG:QRVN;MDL:TK51;CMD:ESCPOS;"));
  EXPECT_EQ(PrinterText(server, "byid", "printer-make-and-model"), "QRVN TK51");
  EXPECT_EQ(PrinterText(server, "byid", "printer-device-id"), "MFG:QRVN;MDL:TK51;CMD:ESCPOS;");

  // Sent as a plain request, as the test needs the status code of the refusal. Create-Printer goes
  // to the system, hence the empty printer name.
  ipp_t* response = server.Request(IPP_OP_CREATE_PRINTER, "", [](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr, "print");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr, "auto");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 "socket://127.0.0.1:9");
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "other");
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id", nullptr,
                 "MFG:Other;MDL:Label 9;");
  });
  ASSERT_NE(response, nullptr);
  // IPP's error codes start at 0x0400, client-error-bad-request, with the successful ones below
  // it, so any client or server error passes here.
  EXPECT_GE(ippGetStatusCode(response), IPP_STATUS_ERROR_BAD_REQUEST)
      << "a printer of another make gets no driver";
  ippDelete(response);
}

TEST(Commands, ClientSubCommandsWorkAgainstTheServer) {
  AppServer server;
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(server.AddPrinter("tk51"));
  const std::string document =
      WriteFile("page.pwg", PwgRaster({{576, 96, std::vector<uint8_t>(576 * 96, 0)}}));

  const ProgramRun submit = server.Command(
      {"submit", "-d", "tk51", "-t", "submitted", "-o", "kestrel-print-mode=photo", document});
  EXPECT_EQ(submit.exit_status, 0) << submit.err;
  EXPECT_EQ(Out(submit), "tk51-1\n");
  // The device output and the log lines checked below are complete only once job 1 has ended.
  ASSERT_TRUE(server.WaitForJob("tk51", 1));
  EXPECT_FALSE(server.DeviceOutput("tk51", "submitted").empty());
  EXPECT_NE(server.Log().find("[Job 1] Job settings: speed="), std::string::npos);
  // The size is that of the printer's default media, not of the raster, which has only 96 rows.
  EXPECT_NE(server.Log().find(" width_mm=80 height_mm=297 "), std::string::npos);
  // The spaces on both sides make this match the whole field: "mode=40" or a longer name ending in
  // "mode" would not do.
  EXPECT_NE(server.Log().find(" mode=4 "), std::string::npos);

  // A job held until released, listed, then cancelled.
  ipp_t* created = server.Request(IPP_OP_CREATE_JOB, "tk51", [](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "held");
    // Without a hold the job could leave its pending state before the jobs and cancel commands get
    // to it.
    ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
  });
  ASSERT_NE(created, nullptr);
  // The cancel command below names job 2 outright, so the number is checked first. A missing
  // job-id reads as 0 and fails too.
  EXPECT_EQ(ippGetInteger(ippFindAttribute(created, "job-id", IPP_TAG_INTEGER), 0), 2);
  ippDelete(created);
  const ProgramRun jobs = server.Command({"jobs", "-d", "tk51"});
  EXPECT_NE(Out(jobs).find("held"), std::string::npos) << Out(jobs);
  const ProgramRun cancel = server.Command({"cancel", "-d", "tk51", "-j", "2"});
  EXPECT_EQ(cancel.exit_status, 0) << cancel.err;
  const auto end = server.WaitForJob("tk51", 2);
  // The result is dereferenced next, so a wait that ran out must end the test here.
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_CANCELED);
  EXPECT_TRUE(server.DeviceOutput("tk51", "held").empty());

  // PAPPL's options list shows the standard attributes; the kestrel ones are
  // in the README's table.
  const ProgramRun options = server.Command({"options", "-d", "tk51"});
  EXPECT_EQ(options.exit_status, 0) << options.err;
  for (const char* expected : {"media=om_roll-80x297_80x297mm (80x297mm or 3.1x12in) (default)",
                               "media=om_label-58x40_58x40mm", "media-tracking=gap",
                               "print-darkness=-100 to 100", "printer-darkness=0 to 100"})
    EXPECT_NE(Out(options).find(expected), std::string::npos) << expected << " in\n"
                                                              << Out(options);

  const ProgramRun status = server.Command({"status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_NE(Out(status).find("Running"), std::string::npos) << Out(status);
}

// A printer read back from the state file after a restart keeps an ID the
// delete sub-command finds it by (one added in the same run: see
// subcommands_test.cpp).
TEST(Commands, DeleteRemovesAPrinterOnceTheServerHasReadItFromItsState) {
  const std::string dir = TempPath("app");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  {
    // The block destroys the first server before the second opens the same directory, so the
    // second can know the printer only from what was saved there.
    AppServer first(dir, false);
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(first.AddPrinter("tk51"));
  }
  AppServer server(dir, false);
  ASSERT_TRUE(server.running());
  // Shows that the printer was read back; without this the empty list after the delete would prove
  // nothing.
  EXPECT_EQ(Out(server.Command({"printers"})), "tk51\n");
  const ProgramRun remove = server.Command({"delete", "-d", "tk51"});
  EXPECT_EQ(remove.exit_status, 0) << remove.err;
  EXPECT_EQ(Out(server.Command({"printers"})), "");
}

// The shutdown sub-command stops the server within seconds.
TEST(Commands, ShutdownStopsTheServer) {
  AppServer server;
  ASSERT_TRUE(server.running());
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun shutdown = server.Command({"shutdown"});
  EXPECT_EQ(shutdown.exit_status, 0) << shutdown.err;
  // The exit status above speaks only for the sub-command; this waits up to 10 seconds for the
  // server itself to go.
  EXPECT_TRUE(server.WaitForExit(std::chrono::seconds(10)));
  std::printf("shutdown sub-command: server gone after %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
}  // namespace kestrel::test
