// The printer application as a test's own server: started in a temporary
// directory of its own (state, spool, log, local socket, the printers'
// devices) on a free loopback port, stopped with SIGTERM, nothing left behind.
#pragma once

#include <cups/cups.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace kestrel::test {

// Adds attributes to a request.
using AttributeAdder = std::function<void(ipp_t* request)>;

// The status of a request: the response's, or for one refused over HTTP
// (403 and such) the IPP status libcups makes of it. Deletes `response`.
ipp_status_t StatusOf(ipp_t* response);
// Adds the operation attribute job-id.
AttributeAdder JobId(int job_id);

// Who sends a request: the address the test connects to (in a network
// namespace of the test's, every address of the server's machine is the
// client's as well, so the server sees the request come from it) and the
// requesting-user-name.
struct Requester {
  std::string address = "127.0.0.1";
  std::string user = "kestrel-test";
};

struct JobEnd {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::string message;  // job-state-message
  std::vector<std::string> reasons;
};

class AppServer {
 public:
  // Starts `kestrel-printer-app server` with `extra_options` ("name=value")
  // beside the test's own, in `dir` (made by the test; removed with the
  // server when `own_dir`), and waits until it answers.
  explicit AppServer(std::vector<std::string> extra_options = {});
  AppServer(const std::string& dir, bool own_dir, std::vector<std::string> extra_options = {});
  // SIGTERM, then SIGKILL when it has not ended within seconds.
  ~AppServer();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  bool running() const { return answering_; }
  int port() const { return port_; }
  // The server's process, -1 once it has ended.
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  // From starting the program to its first IPP answer.
  std::chrono::duration<double> time_to_answer() const { return time_to_answer_; }

  // From now on a request gives up (no response) when the server has not
  // answered for `timeout`; until then it waits as long as it takes.
  void SetRequestTimeout(std::chrono::seconds timeout) { request_timeout_ = timeout; }

  std::string PrinterUri(const std::string& printer) const;
  // Adds a printer with the add sub-command: its device is `device_uri`, or
  // by default a directory of its own, where each job writes
  // <job-name>.prn. `driver` "auto" lets the device ID pick the driver.
  // False (reason logged) on failure.
  bool AddPrinter(const std::string& printer, const std::string& driver = "kestrel_tk51",
                  const std::string& device_id = "", const std::string& device_uri = "");
  std::string DeviceDir(const std::string& printer) const;
  // The bytes job `job_name` sent to the printer's device.
  std::vector<uint8_t> DeviceOutput(const std::string& printer, const std::string& job_name) const;
  // The bytes of job `job_name` that did not complete, which the device keeps
  // as <job-name>.prn.part.
  std::vector<uint8_t> UnfinishedOutput(const std::string& printer,
                                        const std::string& job_name) const;

  // Runs a client sub-command of the application against this server.
  ProgramRun Command(const std::vector<std::string>& args) const;

  // An IPP request to the printer (or the system when `printer` is empty)
  // with the standard operation attributes and `add`'s; the response, or
  // null when there was none.
  ipp_t* Request(ipp_op_t op, const std::string& printer, const AttributeAdder& add = {},
                 const Requester& from = {}) const;
  // Print-Job with `document`; the job id, 0 when the job was not taken
  // (`status` says why; `unsupported` gets the names the answer lists as
  // unsupported, refused or ignored).
  int PrintJob(const std::string& printer, const std::string& job_name,
               const std::vector<uint8_t>& document, const std::string& format,
               const AttributeAdder& add = {}, ipp_status_t* status = nullptr,
               std::vector<std::string>* unsupported = nullptr, const Requester& from = {}) const;
  // Send-Document of the last document of job `job_id` (made by Create-Job),
  // with `add`'s attributes; the status (`unsupported` as for PrintJob).
  ipp_status_t SendDocument(const std::string& printer, int job_id,
                            const std::vector<uint8_t>& document, const std::string& format,
                            const AttributeAdder& add = {},
                            std::vector<std::string>* unsupported = nullptr) const;
  // The job's state now (from Get-Job-Attributes); nothing when there was no
  // answer.
  std::optional<JobEnd> JobState(const std::string& printer, int job_id) const;
  // Waits until the job has ended (completed, canceled or aborted); nothing
  // when `timeout` ran out first.
  std::optional<JobEnd> WaitForJob(const std::string& printer, int job_id,
                                   std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  // The printer's jobs that have ended (Get-Jobs, which-jobs completed), by
  // job id.
  std::map<int, ipp_jstate_t> EndedJobs(const std::string& printer) const;
  // Set-Printer-Attributes; the status.
  ipp_status_t SetPrinterAttributes(const std::string& printer, const AttributeAdder& add) const;

  // The application's log.
  std::string Log() const;
  // The state file as the server last saved it.
  std::string State() const;
  // The job of the printer that has not ended (the newest, when several
  // have not), 0 when there is none.
  int ProcessingJob(const std::string& printer) const;

  // What the application wrote to its standard output and error (where the
  // sanitizers report), of every start.
  std::string Output() const;

  // Waits for the server to end by itself (the shutdown sub-command, a
  // signal); false when it still runs after `timeout`.
  bool WaitForExit(std::chrono::seconds timeout);
  // The wait status of a server that has ended by itself (crashed, say);
  // nothing while it runs.
  std::optional<int> ExitStatus();
  // Ends the server with SIGKILL, as a crash would: it saves nothing more.
  // Its directory stays for a new server.
  void Kill();

  // The web page at `path` (a GET); empty when there was no answer.
  std::string WebPage(const std::string& path) const;
  // Posts `fields` to the form of the web page at `path`, with the session
  // value the page gives (or `session_page` gives, for a page that shows no
  // form); the page that answers, empty when none did.
  std::string PostWebForm(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& session_page = "") const;
  // Sends the server `signal`.
  void Signal(int signal) const;

  // A connection to the server from `address`, for a request of the test's
  // own making.
  http_t* Connect(const std::string& address = "127.0.0.1") const;

 private:
  bool Start(const std::vector<std::string>& extra_options);
  bool WaitUntilAnswering();
  std::string HttpRequest(http_state_t method, const std::string& path,
                          const std::string& form) const;
  void ExpectCleanExit(int status) const;
  static std::string ReadText(const std::string& path);
  std::vector<std::string> LocalSocketEnvironment() const;

  std::string dir_;
  bool own_dir_ = true;
  std::string socket_dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool answering_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::duration<double> time_to_answer_{};
  std::chrono::seconds request_timeout_{0};
};

// A new directory under the temporary directory, "" when none could be made.
std::string MakeTempDir(const char* prefix = "kestrel-app");
// A TCP port on the loopback address that nothing listens on just now, 0 when
// none could be found.
int FreeLoopbackPort();

// One 8-bit grey page as PWG raster at 203 dpi.
struct PwgPage {
  uint32_t width = 0;  // pixels, which are bytes
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height
  uint32_t copies = 1;          // the header's NumCopies
};
std::vector<uint8_t> PwgRaster(const std::vector<PwgPage>& pages);
// A page of diagonal grey stripes, different for every `seed`.
PwgPage StripedPage(uint32_t width, uint32_t height, uint32_t seed);
// The same pages as Apple raster (image/urf).
std::vector<uint8_t> AppleRaster(const std::vector<PwgPage>& pages);

}  // namespace kestrel::test
