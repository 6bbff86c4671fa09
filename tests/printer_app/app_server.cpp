/*
 * Runs the printer application as a child process and drives it as its clients do: by IPP
 * requests, through its web pages and with its own sub-commands. Constructing an AppServer starts
 * the server on a free loopback port and waits until it answers; destroying it stops the server
 * and checks that it exited cleanly. Requests open a connection of their own and close it again.
 * The process id is shared state: above zero it names a child still to be reaped, and the methods
 * that reap it set it to -1. The functions at the end build raster documents to print.
 */
#include "printer_app/app_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Counted afresh for each attempt to start, so three attempts can take a minute.
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(15);
constexpr int kStartAttempts = 3;
constexpr size_t kChunk = 8192;

}  // namespace

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// socket is closed so that the server can bind the port itself; another process may take it in
// between, which is one reason starting is tried more than once. Returns 0 on failure.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

namespace {

// Called right after ippNewRequest, which has already put in the charset and language, so that the
// target follows them in the order IPP asks for. Attributes of other groups have to come later.
void AddOperationAttributes(ipp_t* request, const std::string& uri_name, const std::string& uri,
                            const std::string& user = Requester().user) {
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uri_name.c_str(), nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               user.c_str());
}

// `text` as a value of an application/x-www-form-urlencoded body.
std::string FormEncoded(const std::string& text) {
  // Letters, digits and four marks stay as they are; other bytes become a percent sign and two hex
  // digits. A space gives %20, and a two-byte UTF-8 character gives two such triples.
  std::string encoded;
  for (const char c : text) {
    // isalnum is undefined for negative values, which a plain char above 127 can be.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      encoded += c;
    } else {
      // A percent sign, two digits and the terminator.
      char hex[4];
      // Going through unsigned char keeps a byte such as 0xC3 at two digits; sign-extended it
      // would print as eight and be cut off.
      std::snprintf(hex, sizeof hex, "%%%02X",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      encoded += hex;
    }
  }
  return encoded;
}

// The names in the unsupported-attributes group of `response`.
std::vector<std::string> UnsupportedNames(ipp_t* response) {
  // A null response has no first attribute and gives an empty list, so callers need not check for
  // it.
  std::vector<std::string> names;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
    if (ippGetGroupTag(a) == IPP_TAG_UNSUPPORTED_GROUP && ippGetName(a) != nullptr)
      names.push_back(ippGetName(a));
  return names;
}

// Sends `request` with `document` after it in chunks; the response, or null
// when there was none. Keeps the request.
ipp_t* SendWithDocument(http_t* http, ipp_t* request, const std::string& resource,
                        const std::vector<uint8_t>& document) {
  // The variable length makes the body chunked, so no size is announced. Continue means that the
  // server wants the document; on another status this returns null and the callers turn to
  // cupsLastError().
  if (cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE) !=
      HTTP_STATUS_CONTINUE)
    return nullptr;
  for (size_t at = 0; at < document.size(); at += kChunk) {
    // A document of 20000 bytes goes out as 8192, 8192 and 3616.
    const size_t bytes = std::min(kChunk, document.size() - at);
    if (cupsWriteRequestData(http, reinterpret_cast<const char*>(document.data() + at), bytes) !=
        HTTP_STATUS_CONTINUE)
      return nullptr;
  }
  return cupsGetResponse(http, resource.c_str());
}

}  // namespace

// Takes over the response and frees it, so the status is read first. A null response stands for a
// request without an answer and gives the library's last error.
ipp_status_t StatusOf(ipp_t* response) {
  const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();
  ippDelete(response);
  return status;
}

AttributeAdder JobId(int job_id) {
  // The id is captured by value because the adder runs after this function has returned.
  return [job_id](ipp_t* r) {
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  };
}

// mkdtemp replaces the six X in place, so it works on the string's own storage. An empty result
// means failure, which the constructor checks for.
std::string MakeTempDir(const char* prefix) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// A directory made here belongs to the object and goes with it; the other constructor leaves that
// choice to its caller.
AppServer::AppServer(std::vector<std::string> extra_options)
    : AppServer(MakeTempDir(), true, std::move(extra_options)) {}

// A failure is reported and not thrown, so the object exists even without a server, and answering_
// stays false.
AppServer::AppServer(const std::string& dir, bool own_dir, std::vector<std::string> extra_options)
    : dir_(dir), own_dir_(own_dir), socket_dir_(MakeTempDir("kestrel-sock")) {
  if (dir_.empty() || socket_dir_.empty()) {
    ADD_FAILURE() << "cannot make a directory for the printer application";
    return;
  }
  // Start picks a new port each time, so a port lost to another process does not spoil the next
  // attempt. The loop ends at the first answer.
  for (int attempt = 0; attempt < kStartAttempts && !answering_; ++attempt)
    answering_ = Start(extra_options) && WaitUntilAnswering();
  if (!answering_) ADD_FAILURE() << "the printer application did not answer:\n" << Log();
}

AppServer::~AppServer() {
  // Skipped when the server was already reaped, by Kill or WaitForExit for instance; its exit is
  // then not checked here.
  if (pid_ > 0) {
    int status = 0;
    if (!StopServer(pid_, kStopTimeout, status))
      ADD_FAILURE() << "the printer application did not stop on SIGTERM";
    ExpectCleanExit(status);
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  if (!socket_dir_.empty()) std::filesystem::remove_all(socket_dir_, error);
  // Setting the variable, to whatever value, keeps the logs, spool and printed output for a look
  // afterwards. The socket directory goes in either case.
  if (own_dir_ && !dir_.empty() && std::getenv("KESTREL_KEEP_TEST_FILES") == nullptr)
    std::filesystem::remove_all(dir_, error);
}

bool AppServer::Start(const std::vector<std::string>& extra_options) {
  port_ = FreeLoopbackPort();
  // Does nothing when the directory is there already, as on a second attempt or in a directory
  // used before.
  std::filesystem::create_directories(dir_ + "/spool");
  std::vector<std::string> args = {"kestrel-printer-app", "server"};
  std::vector<std::string> options = {
      "server-port=" + std::to_string(port_),
      "listen-hostname=127.0.0.1",
      "server-hostname=127.0.0.1",
      "spool-directory=" + dir_ + "/spool",
      "log-file=" + dir_ + "/app.log",
      "log-level=debug",
      "state-file=" + dir_ + "/app.state",
      std::string("ppd-file=") + KESTREL_SOURCE_DIR + "/ppd/kestrel-tk51.ppd",
      std::string("document-renderer=") + KESTREL_RENDER_BINARY,
  };
  options.insert(options.end(), extra_options.begin(), extra_options.end());
  // The application takes an option as two arguments, -o and then name=value.
  for (const std::string& option : options) {
    args.push_back("-o");
    args.push_back(option);
  }
  // Taken before the process starts, so that both the deadline and the measured time to answer
  // include its launch.
  started_ = Clock::now();
  // Appended to: the output of every attempt to start is kept.
  pid_ = StartServer(KESTREL_PRINTER_APP_BINARY, args, EnvironmentWith(LocalSocketEnvironment()),
                     dir_ + "/app.out", true);
  return pid_ > 0;
}

// IPv4 without encryption, giving up after two seconds. The caller closes the connection; null
// means there was none.
http_t* AppServer::Connect(const std::string& address) const {
  http_t* http = httpConnect2(address.c_str(), port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                              2000, nullptr);
  // With no callback to ask for more time, a request that exceeds the limit fails instead of
  // waiting on. A limit of zero leaves the library's own behaviour.
  if (http != nullptr && request_timeout_.count() > 0)
    httpSetTimeout(http, static_cast<double>(request_timeout_.count()), nullptr, nullptr);
  return http;
}

// An open port is not enough: the server counts as up once it has given an IPP response, whatever
// the status in it.
bool AppServer::WaitUntilAnswering() {
  const auto deadline = started_ + kStartTimeout;
  while (Clock::now() < deadline) {
    int status = 0;
    // A server that has already ended is noticed at once instead of after the full timeout. This
    // call reaps it, so its id must be forgotten: the system may give the number to another
    // process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;  // for instance the port was taken meanwhile
    }
    if (http_t* http = Connect()) {
      ipp_t* request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
      AddOperationAttributes(request, "system-uri",
                             "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/system");
      // Frees the request, so only the response is left to delete.
      ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
      httpClose(http);
      if (response != nullptr) {
        ippDelete(response);
        time_to_answer_ = Clock::now() - started_;
        return true;
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // The server was killed and waited for before this, so the next attempt does not share its
  // directory with one still running.
  pid_ = -1;
  return false;
}

// The server's local socket, which the client sub-commands find it by, goes
// into a directory of the test's (short, for the socket path's limit): PAPPL
// puts it under $SNAP_COMMON when that is set (as root, instead of in /run),
// for another user under $TMPDIR.
std::vector<std::string> AppServer::LocalSocketEnvironment() const {
  return {"SNAP_COMMON=" + socket_dir_, "TMPDIR=" + socket_dir_};
}

std::string AppServer::PrinterUri(const std::string& printer) const {
  return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + printer;
}

std::string AppServer::DeviceDir(const std::string& printer) const {
  return dir_ + "/dev-" + printer;
}

// Two ways to the same end: without a device id the application's own add command is used, and
// with one a Create-Printer request, which can carry the id as a printer attribute.
bool AppServer::AddPrinter(const std::string& printer, const std::string& driver,
                           const std::string& device_id, const std::string& device) {
  std::filesystem::create_directories(DeviceDir(printer));
  // Without a device of its own the printer writes into its directory, where DeviceOutput and
  // UnfinishedOutput look for the files.
  const std::string device_uri = device.empty() ? "file://" + DeviceDir(printer) : device;
  if (device_id.empty()) {
    const ProgramRun run = Command({"add", "-d", printer, "-v", device_uri, "-m", driver});
    EXPECT_EQ(run.exit_status, 0) << "add " << printer << ": " << run.err;
    return run.exit_status == 0;
  }
  // The empty printer name addresses the request to the system, since the printer does not exist
  // yet.
  ipp_t* response = Request(IPP_OP_CREATE_PRINTER, "", [&](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 driver.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 device_uri.c_str());
    // The printer group begins here, so the operation attributes had to be added before it.
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, printer.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id", nullptr,
                 device_id.c_str());
  });
  // Only the plain success status counts; one that reports ignored or substituted attributes is
  // taken as a failure.
  const bool added = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK;
  EXPECT_TRUE(added) << "Create-Printer " << printer << ": " << cupsLastErrorString();
  ippDelete(response);
  return added;
}

std::vector<uint8_t> AppServer::DeviceOutput(const std::string& printer,
                                             const std::string& job_name) const {
  return ReadFile(DeviceDir(printer) + "/" + job_name + ".prn");
}

// Looks for the job's file under its name with .part added, where DeviceOutput reads the name
// without it.
std::vector<uint8_t> AppServer::UnfinishedOutput(const std::string& printer,
                                                 const std::string& job_name) const {
  return ReadFile(DeviceDir(printer) + "/" + job_name + ".prn.part");
}

// Uses the same socket environment as Start; with another one the sub-command would not find this
// server.
ProgramRun AppServer::Command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"kestrel-printer-app"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(KESTREL_PRINTER_APP_BINARY, argv, EnvironmentWith(LocalSocketEnvironment()));
}

// An empty printer name means the system. The caller owns the response, which is null when there
// was no connection or no answer. The adder runs after the target and user are in, so it may go on
// to other groups.
ipp_t* AppServer::Request(ipp_op_t op, const std::string& printer, const AttributeAdder& add,
                          const Requester& from) const {
  http_t* http = Connect(from.address);
  if (http == nullptr) return nullptr;
  ipp_t* request = ippNewRequest(op);
  const bool system = printer.empty();
  const std::string uri =
      system ? "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/system" : PrinterUri(printer);
  AddOperationAttributes(request, system ? "system-uri" : "printer-uri", uri, from.user);
  if (add) add(request);
  // The temporary path string lives until the end of this statement, long enough for the call that
  // uses its characters.
  ipp_t* response =
      cupsDoRequest(http, request, system ? "/ipp/system" : ("/ipp/print/" + printer).c_str());
  httpClose(http);
  return response;
}

// Returns the job's id, or 0 when no job was made. The optional outputs describe the last try,
// since each try overwrites them.
int AppServer::PrintJob(const std::string& printer, const std::string& job_name,
                        const std::vector<uint8_t>& document, const std::string& format,
                        const AttributeAdder& add, ipp_status_t* status,
                        std::vector<std::string>* unsupported, const Requester& from) const {
  // Set beforehand so that a failed connection does not leave the caller's old value standing.
  if (status != nullptr) *status = IPP_STATUS_ERROR_INTERNAL;
  http_t* http = Connect(from.address);
  if (http == nullptr) return 0;
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  AddOperationAttributes(request, "printer-uri", PrinterUri(printer), from.user);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job_name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               format.c_str());
  if (add) add(request);
  const std::string resource = "/ipp/print/" + printer;
  int job_id = 0;
  // A printer streams raster documents and takes one at a time: busy means
  // try again.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The same request is sent again after a busy answer, so each sending gets a number of its
    // own.
    ippSetRequestId(request, attempt + 1);
    ipp_t* response = SendWithDocument(http, request, resource, document);
    const ipp_status_t got = response ? ippGetStatusCode(response) : cupsLastError();
    if (status != nullptr) *status = got;
    // Codes below the first redirection are successes, including those that accept the job but
    // ignore some attributes.
    if (response != nullptr && got < IPP_STATUS_REDIRECTION_OTHER_SITE)
      job_id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    if (unsupported != nullptr) *unsupported = UnsupportedNames(response);
    // Without an answer the last error may still be the busy of the try before.
    const bool busy = response != nullptr && got == IPP_STATUS_ERROR_BUSY;
    ippDelete(response);
    if (!busy) break;
    // With 200 tries this allows a busy printer about 20 seconds, besides the time the requests
    // take.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // SendWithDocument keeps the request so that it can be sent again, which leaves freeing it to
  // this function.
  ippDelete(request);
  httpClose(http);
  return job_id;
}

// Adds the document to a job that already exists. Unlike PrintJob it tries once, so a busy answer
// goes back to the caller.
ipp_status_t AppServer::SendDocument(const std::string& printer, int job_id,
                                     const std::vector<uint8_t>& document,
                                     const std::string& format, const AttributeAdder& add,
                                     std::vector<std::string>* unsupported) const {
  http_t* http = Connect();
  if (http == nullptr) return IPP_STATUS_ERROR_INTERNAL;
  ipp_t* request = ippNewRequest(IPP_OP_SEND_DOCUMENT);
  AddOperationAttributes(request, "printer-uri", PrinterUri(printer));
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               format.c_str());
  // Tells the server that no further document follows, so the job need not wait for more.
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  if (add) add(request);
  ipp_t* response = SendWithDocument(http, request, "/ipp/print/" + printer, document);
  const ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
  if (unsupported != nullptr) *unsupported = UnsupportedNames(response);
  ippDelete(response);
  ippDelete(request);
  httpClose(http);
  return status;
}

// Nothing is returned only when there was no response. An error response without job attributes
// gives state 0, no message and no reasons, because the library reads a missing attribute as zero,
// null or empty.
std::optional<JobEnd> AppServer::JobState(const std::string& printer, int job_id) const {
  ipp_t* response = Request(IPP_OP_GET_JOB_ATTRIBUTES, printer, [&](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  });
  if (response == nullptr) return std::nullopt;
  JobEnd end;
  end.state = static_cast<ipp_jstate_t>(
      ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
  if (const char* message =
          ippGetString(ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT), 0, nullptr))
    end.message = message;
  ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD);
  for (int i = 0; i < ippGetCount(reasons); ++i)
    end.reasons.push_back(ippGetString(reasons, i, nullptr));
  ippDelete(response);
  return end;
}

std::optional<JobEnd> AppServer::WaitForJob(const std::string& printer, int job_id,
                                            std::chrono::seconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto state = JobState(printer, job_id);
    // Canceled, aborted and completed are the highest job states and the final ones. Pending,
    // held, processing and stopped lie below, as does the 0 of an error response, so polling goes
    // on for them.
    if (state && state->state >= IPP_JSTATE_CANCELED) return state;
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::nullopt;
}

// "Completed" in this request covers canceled and aborted jobs too, so the map holds the state
// each one ended in.
std::map<int, ipp_jstate_t> AppServer::EndedJobs(const std::string& printer) const {
  std::map<int, ipp_jstate_t> ended;
  ipp_t* response = Request(IPP_OP_GET_JOBS, printer, [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
    static const char* const kWanted[] = {"job-id", "job-state"};
    // The count must match the number of names in kWanted.
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  kWanted);
  });
  // The attributes of all jobs come in one flat run, so the id is remembered until the state of
  // the same job arrives. This relies on job-id standing before job-state: ids 4 and 5 followed by
  // their states give two entries.
  int id = 0;
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (name == nullptr) continue;  // the separator between two jobs
    if (std::string(name) == "job-id") id = ippGetInteger(attr, 0);
    if (std::string(name) == "job-state")
      ended[id] = static_cast<ipp_jstate_t>(ippGetInteger(attr, 0));
  }
  ippDelete(response);
  return ended;
}

ipp_status_t AppServer::SetPrinterAttributes(const std::string& printer,
                                             const AttributeAdder& add) const {
  ipp_t* response = Request(IPP_OP_SET_PRINTER_ATTRIBUTES, printer, add);
  const ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
  ippDelete(response);
  return status;
}

// For a server expected to end without the destructor's help. True also when it was reaped
// earlier; false when it still runs at the deadline, and then the destructor stops it.
bool AppServer::WaitForExit(std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ExpectCleanExit(status);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return pid_ <= 0;
}

// Does not wait and does not judge. It gives the raw wait status, to be taken apart with WIFEXITED
// and its like, and can give it once: afterwards the child is reaped and the result is empty.
std::optional<int> AppServer::ExitStatus() {
  int status = 0;
  if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  return status;
}

void AppServer::Signal(int signal) const {
  // The check matters: kill with 0 or -1 would signal a whole process group or every process it
  // may reach.
  if (pid_ > 0) ::kill(pid_, signal);
}

// Ends the server without a chance to clean up. As the id is forgotten, the destructor does not
// demand a clean exit from it.
void AppServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Returns the body whatever the HTTP status, so an error page comes back like another page. An
// empty string can also mean that nothing was sent or read.
std::string AppServer::HttpRequest(http_state_t method, const std::string& path,
                                   const std::string& form) const {
  http_t* http = Connect();
  if (http == nullptr) return "";
  // Must come before the fields are set, since it would wipe them.
  httpClearFields(http);
  httpSetField(http, HTTP_FIELD_HOST, ("127.0.0.1:" + std::to_string(port_)).c_str());
  bool sent = false;
  if (method == HTTP_STATE_POST) {
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
    // Goes into the header, which httpPost sends, so it has to be known before that call.
    httpSetLength(http, form.size());
    sent = httpPost(http, path.c_str()) == 0 &&
           httpWrite2(http, form.data(), form.size()) == static_cast<ssize_t>(form.size());
  } else {
    sent = httpGet(http, path.c_str()) == 0;
  }
  http_status_t status = HTTP_STATUS_CONTINUE;
  // Reads the header piece by piece; the status stays at continue until the header is complete,
  // and only then can the body be read.
  while (sent && (status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
  }
  std::string page;
  char buffer[kChunk];
  ssize_t bytes = 0;
  while (sent && status != HTTP_STATUS_ERROR &&
         (bytes = httpRead2(http, buffer, sizeof buffer)) > 0)
    page.append(buffer, static_cast<size_t>(bytes));
  httpClose(http);
  return page;
}

std::string AppServer::WebPage(const std::string& path) const {
  return HttpRequest(HTTP_STATE_GET, path, "");
}

// Fetches a page first, as a browser would, and sends its session value back with the fields.
// session_page names the page to take it from when that is not the one posted to.
std::string AppServer::PostWebForm(const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& fields,
                                   const std::string& session_page) const {
  const std::string page = WebPage(session_page.empty() ? path : session_page);
  // Has to match the page's HTML exactly, order and quotes included; otherwise the form is posted
  // without a session.
  const std::string marker = "name=\"session\" value=\"";
  const size_t at = page.find(marker);
  std::string form;
  if (at != std::string::npos) {
    const size_t start = at + marker.size();
    // The value runs up to the next quote. With session abc and a field copies of 2, the body is
    // session=abc&copies=2.
    form = "session=" + page.substr(start, page.find('"', start) - start);
  }
  for (const auto& [name, value] : fields)
    form += "&" + FormEncoded(name) + "=" + FormEncoded(value);
  return HttpRequest(HTTP_STATE_POST, path, form);
}

// A server that stops exits 0: under the sanitizers, a fault found in it
// ends it otherwise.
void AppServer::ExpectCleanExit(int status) const {
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the printer application ended with status " << status << ":\n"
      << ReadText(dir_ + "/app.out");
}

// A file that does not exist gives an empty string, so the logs can be asked for before the server
// has written them.
std::string AppServer::ReadText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string AppServer::Log() const { return ReadText(dir_ + "/app.log") + Output(); }

std::string AppServer::Output() const { return ReadText(dir_ + "/app.out"); }

std::string AppServer::State() const { return ReadText(dir_ + "/app.state"); }

// Takes the first job listed as not completed, which may still be pending, and returns 0 when
// there is none or no answer.
int AppServer::ProcessingJob(const std::string& printer) const {
  ipp_t* response = Request(IPP_OP_GET_JOBS, printer, [](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  });
  const int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
  ippDelete(response);
  return id;
}

namespace {

// CUPS writes raster to a file descriptor, so the document goes through a temporary file and is
// read back whole.
std::vector<uint8_t> Raster(const std::vector<PwgPage>& pages, cups_mode_t mode) {
  const std::string path = TempPath("document.ras");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  cups_raster_t* raster = cupsRasterOpen(fd, mode);
  for (const PwgPage& page : pages) {
    cups_page_header2_t header{};
    // Converts dots at 203 per inch into hundredths of a millimetre, the unit the function takes:
    // 812 dots become 10160, or 101.6 mm.
    const pwg_media_t* media = pwgMediaForSize(static_cast<int>(page.width * 2540 / 203),
                                               static_cast<int>(page.height * 2540 / 203));
    cupsRasterInitPWGHeader(&header, const_cast<pwg_media_t*>(media), "sgray_8", 203, 203,
                            "one-sided", nullptr);
    // Set after the header was filled in from the media size, which rounding can put a few dots
    // off. At 8-bit grey a line has as many bytes as dots, matching the page's pixels.
    header.cupsWidth = page.width;
    header.cupsHeight = page.height;
    header.cupsBytesPerLine = page.width;
    header.NumCopies = page.copies;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
    cupsRasterWriteHeader2(raster, &header);
    // The library takes a pointer to writable data, so it gets a copy and the page stays as it
    // was.
    std::vector<uint8_t> pixels = page.pixels;
    cupsRasterWritePixels(raster, pixels.data(), static_cast<unsigned>(pixels.size()));
  }
  // Closing the raster does not close the descriptor it was given, so that is closed separately.
  // Both happen before the file is read back, so that it is complete.
  cupsRasterClose(raster);
  ::close(fd);
  return ReadFile(path);
}

}  // namespace

std::vector<uint8_t> PwgRaster(const std::vector<PwgPage>& pages) {
  return Raster(pages, CUPS_RASTER_WRITE_PWG);
}

// Neighbouring dots differ by 7 and rows by 3, so a shifted or swapped line shows, and the seed
// tells pages apart. With seed 2, dot 40 of row 20 is 280 + 60 + 62 = 402, kept to 8 bits as 146.
PwgPage StripedPage(uint32_t width, uint32_t height, uint32_t seed) {
  // Widened before multiplying, so that a large page does not overflow 32 bits.
  PwgPage page{width, height, std::vector<uint8_t>(size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      page.pixels[size_t{y} * width + x] = static_cast<uint8_t>((x * 7 + y * 3 + seed * 31) & 0xFF);
  return page;
}

std::vector<uint8_t> AppleRaster(const std::vector<PwgPage>& pages) {
  return Raster(pages, CUPS_RASTER_WRITE_APPLE);
}

}  // namespace kestrel::test
