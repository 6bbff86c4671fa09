// Who may change and see which jobs: in a network namespace of the test's own,
// whose loopback device also carries two addresses outside 127.0.0.0/8, the
// application takes clients from those for other machines. A user there
// cancels, holds and releases only the jobs they sent from that address, and
// sees other users' jobs without their names; the machine itself may do
// everything. Skipped, saying why, where no namespace can be made.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "printer_app/app_server.h"
#include "printer_app/net_namespace.h"
#include "printer_app/socket_printer.h"
#include "support/raster_fixture.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrinter = "tk51";
const Requester kAlice{kRemote, "alice"};
const Requester kMallory{kRemote, "mallory"};
const Requester kBob{kRemote, "bob"};
// Alice's name, claimed from another machine.
const Requester kAliceElsewhere{kOtherRemote, "alice"};
const Requester kAliceHere{"127.0.0.1", "alice"};
const Requester kLocalAdmin{"127.0.0.1", "admin"};

struct JobView {
  int id = 0;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::optional<std::string> name, user, host;  // job-name, job-originating-user/host-name
};

std::optional<std::string> StringOf(ipp_attribute_t* attr) {
  const char* text = ippGetString(attr, 0, nullptr);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The jobs of a Get-Jobs or Get-Job-Attributes response, in order: a job
// group each.
std::vector<JobView> JobsOf(ipp_t* response) {
  std::vector<JobView> jobs;
  bool in_job = false;
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (ippGetGroupTag(attr) != IPP_TAG_JOB || name == nullptr) {
      in_job = false;
      continue;
    }
    if (!in_job) jobs.emplace_back();
    in_job = true;
    JobView& job = jobs.back();
    if (std::strcmp(name, "job-id") == 0)
      job.id = ippGetInteger(attr, 0);
    else if (std::strcmp(name, "job-state") == 0)
      job.state = static_cast<ipp_jstate_t>(ippGetInteger(attr, 0));
    else if (std::strcmp(name, "job-name") == 0)
      job.name = StringOf(attr);
    else if (std::strcmp(name, "job-originating-user-name") == 0)
      job.user = StringOf(attr);
    else if (std::strcmp(name, "job-originating-host-name") == 0)
      job.host = StringOf(attr);
  }
  return jobs;
}

// A PAM service that takes every user with every password, laid over
// /etc/pam.d in the test's mount namespace while it lives.
class AnyPasswordService {
 public:
  static constexpr const char* kName = "kestrel-job-access";

  AnyPasswordService() {
    const std::string dir = TempPath("pam.d");
    std::filesystem::create_directory(dir);
    std::ofstream(dir + "/" + kName) << "auth required pam_permit.so\n"
                                        "account required pam_permit.so\n";
    if (::mount(dir.c_str(), "/etc/pam.d", nullptr, MS_BIND, nullptr) != 0)
      error_ = std::strerror(errno);
  }
  ~AnyPasswordService() {
    if (error_.empty()) ::umount2("/etc/pam.d", MNT_DETACH);
  }
  AnyPasswordService(const AnyPasswordService&) = delete;
  AnyPasswordService& operator=(const AnyPasswordService&) = delete;

  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

// libcups answers the server's requests for authentication as `user`, with
// any password, while it lives; then with none.
class Credentials {
 public:
  explicit Credentials(const char* user) {
    cupsSetUser(user);
    cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) { return "any"; },
                       nullptr);
  }
  ~Credentials() {
    cupsSetUser(nullptr);
    cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*,
                          void*) -> const char* { return nullptr; },
                       nullptr);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
};

class JobAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Once for the process: it stays in the namespace.
    static const std::optional<std::string> no_namespace = EnterNamespaces();
    if (no_namespace) GTEST_SKIP() << "no network namespace can be made here: " << *no_namespace;
  }

  // Starts the server, listening on every address, with a printer whose
  // device is `device_uri` (by default a directory).
  bool Start(const std::string& device_uri = "", std::vector<std::string> options = {}) {
    options.push_back("listen-hostname=*");
    server_.emplace(options);
    return server_->running() && server_->AddPrinter(kPrinter, "kestrel_tk51", "", device_uri);
  }

  // A held job would keep the server from stopping.
  void TearDown() override {
    if (server_) ippDelete(server_->Request(IPP_OP_CANCEL_JOBS, kPrinter, {}, kLocalAdmin));
  }

  AppServer& server() { return *server_; }

  // A job of `from` held until it is released: the printer's own command
  // stream, which the application spools before printing it.
  int HeldJob(const Requester& from, const std::string& name) {
    ipp_status_t status = IPP_STATUS_OK;
    const int job_id = server().PrintJob(
        kPrinter, name, {0x1b, 0x40}, "application/vnd.qrvn-tk51",
        [](ipp_t* r) {
          ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
        },
        &status, nullptr, from);
    EXPECT_GT(job_id, 0) << "Print-Job of " << from.user << ": " << ippErrorString(status);
    EXPECT_EQ(State(job_id), IPP_JSTATE_HELD);
    return job_id;
  }

  ipp_status_t JobRequest(ipp_op_t op, int job_id, const Requester& from) {
    return StatusOf(server().Request(op, kPrinter, JobId(job_id), from));
  }

  // The job's state, as the machine itself sees it.
  ipp_jstate_t State(int job_id) {
    ipp_t* response = server().Request(IPP_OP_GET_JOB_ATTRIBUTES, kPrinter, JobId(job_id));
    const auto state = static_cast<ipp_jstate_t>(
        ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
    ippDelete(response);
    return state;
  }

  std::vector<JobView> GetJobs(const Requester& from) {
    ipp_t* response = server().Request(
        IPP_OP_GET_JOBS, kPrinter,
        [](ipp_t* r) {
          ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
          ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                       "all");
        },
        from);
    EXPECT_NE(response, nullptr) << "Get-Jobs from " << from.user << " at " << from.address << ": "
                                 << cupsLastErrorString();
    std::vector<JobView> jobs = JobsOf(response);
    ippDelete(response);
    return jobs;
  }

  std::optional<JobView> GetJob(int job_id, const Requester& from) {
    ipp_t* response = server().Request(IPP_OP_GET_JOB_ATTRIBUTES, kPrinter, JobId(job_id), from);
    EXPECT_NE(response, nullptr) << "Get-Job-Attributes from " << from.user << " at "
                                 << from.address << ": " << cupsLastErrorString();
    std::vector<JobView> jobs = JobsOf(response);
    ippDelete(response);
    if (jobs.size() != 1) return std::nullopt;
    return jobs[0];
  }

  // The body of a web page fetched from `address`.
  std::string WebPage(const char* address, const std::string& path) {
    http_t* http = httpConnect2(address, server().port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    if (http == nullptr) return "";
    std::string body;
    http_status_t status = HTTP_STATUS_ERROR;
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_HOST,
                 (std::string(address) + ":" + std::to_string(server().port())).c_str());
    if (httpGet(http, path.c_str()) == 0) {
      while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
      }
      char buffer[8192];
      ssize_t got;
      while ((got = httpRead2(http, buffer, sizeof buffer)) > 0)
        body.append(buffer, static_cast<size_t>(got));
    }
    httpClose(http);
    EXPECT_EQ(status, HTTP_STATUS_OK) << "GET " << path << " from " << address;
    return body;
  }

  std::optional<AppServer> server_;
};

TEST_F(JobAccess, OnlyTheOwnerOrTheMachineItselfCancelsHoldsOrReleasesAJob) {
  ASSERT_TRUE(Start());
  const int job = HeldJob(kAlice, "alice-receipt");

  // Another user at alice's machine, and alice's name from another machine.
  for (const Requester& other : {kMallory, kAliceElsewhere}) {
    for (const ipp_op_t op : {IPP_OP_CANCEL_JOB, IPP_OP_RELEASE_JOB, IPP_OP_HOLD_JOB}) {
      EXPECT_EQ(JobRequest(op, job, other), IPP_STATUS_ERROR_FORBIDDEN)
          << ippOpString(op) << " from " << other.user << " at " << other.address;
      EXPECT_EQ(State(job), IPP_JSTATE_HELD);
    }
  }

  EXPECT_EQ(JobRequest(IPP_OP_RELEASE_JOB, job, kAlice), IPP_STATUS_OK);
  const auto end = server().WaitForJob(kPrinter, job);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_COMPLETED);

  const int cancelled = HeldJob(kAlice, "cancelled");
  EXPECT_EQ(JobRequest(IPP_OP_CANCEL_JOB, cancelled, kAlice), IPP_STATUS_OK);
  EXPECT_EQ(State(cancelled), IPP_JSTATE_CANCELED);

  // The machine itself administers every job.
  const int held = HeldJob(kAlice, "held");
  EXPECT_EQ(JobRequest(IPP_OP_CANCEL_JOB, held, kLocalAdmin), IPP_STATUS_OK);
  EXPECT_EQ(State(held), IPP_JSTATE_CANCELED);
}

// A printer that has stopped reading keeps its job printing, so that the
// current job can be cancelled.
TEST_F(JobAccess, OnlyTheOwnerCancelsTheCurrentJob) {
  SocketPrinter device;
  ASSERT_TRUE(Start(device.Uri()));
  device.PauseAfter(64 * 1024);
  const std::vector<uint8_t> stream(8 << 20, 0x0a);  // line feeds, more than sockets hold
  const int job = server().PrintJob(kPrinter, "long", stream, "application/vnd.qrvn-tk51", {},
                                    nullptr, nullptr, kAlice);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(device.WaitForPause(30s));
  ASSERT_EQ(State(job), IPP_JSTATE_PROCESSING);

  for (const Requester& other : {kMallory, kAliceElsewhere}) {
    EXPECT_EQ(StatusOf(server().Request(IPP_OP_CANCEL_CURRENT_JOB, kPrinter, {}, other)),
              IPP_STATUS_ERROR_FORBIDDEN)
        << "Cancel-Current-Job from " << other.user << " at " << other.address;
  }
  EXPECT_EQ(State(job), IPP_JSTATE_PROCESSING);
  EXPECT_EQ(StatusOf(server().Request(IPP_OP_CANCEL_CURRENT_JOB, kPrinter, {}, kAlice)),
            IPP_STATUS_OK);
  device.Resume();
  const auto end = server().WaitForJob(kPrinter, job);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_CANCELED);
}

TEST_F(JobAccess, CancelMyJobsCancelsTheSendersOwnJobsOnly) {
  ASSERT_TRUE(Start());
  const int alice_first = HeldJob(kAlice, "a1");
  const int alice_second = HeldJob(kAlice, "a2");
  const int bob = HeldJob(kBob, "b");
  const int alice_here = HeldJob(kAliceHere, "a-here");

  EXPECT_EQ(StatusOf(server().Request(IPP_OP_CANCEL_MY_JOBS, kPrinter, {}, kAlice)), IPP_STATUS_OK);
  EXPECT_EQ(State(alice_first), IPP_JSTATE_CANCELED);
  EXPECT_EQ(State(alice_second), IPP_JSTATE_CANCELED);
  EXPECT_EQ(State(bob), IPP_JSTATE_HELD);
  EXPECT_EQ(State(alice_here), IPP_JSTATE_HELD);

  // From the machine itself as well: Cancel-My-Jobs is the sender's jobs,
  // Cancel-Jobs every job (and for the machine itself only).
  EXPECT_EQ(StatusOf(server().Request(IPP_OP_CANCEL_MY_JOBS, kPrinter, {}, kAliceHere)),
            IPP_STATUS_OK);
  EXPECT_EQ(State(alice_here), IPP_JSTATE_CANCELED);
  EXPECT_EQ(State(bob), IPP_JSTATE_HELD);
  EXPECT_EQ(StatusOf(server().Request(IPP_OP_CANCEL_JOBS, kPrinter, {}, kAlice)),
            IPP_STATUS_ERROR_FORBIDDEN);
  EXPECT_EQ(State(bob), IPP_JSTATE_HELD);
  EXPECT_EQ(StatusOf(server().Request(IPP_OP_CANCEL_JOBS, kPrinter, {}, kLocalAdmin)),
            IPP_STATUS_OK);
  EXPECT_EQ(State(bob), IPP_JSTATE_CANCELED);
}

TEST_F(JobAccess, OtherUsersSeeAJobWithoutItsNameOrOwner) {
  ASSERT_TRUE(Start());
  const int job = HeldJob(kAlice, "alice-receipt");

  struct Case {
    const char* who;
    Requester from;
    bool sees_private;
  };
  const Case cases[] = {
      {"alice", kAlice, true},
      {"the machine itself", kLocalAdmin, true},
      {"another user", kMallory, false},
      {"alice's name from another machine", kAliceElsewhere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const std::vector<JobView> listed = GetJobs(c.from);
    const std::optional<JobView> got = GetJob(job, c.from);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(got);
    for (const JobView& view : {listed[0], *got}) {
      EXPECT_EQ(view.id, job);
      EXPECT_EQ(view.state, IPP_JSTATE_HELD);
      if (c.sees_private) {
        EXPECT_EQ(view.name, "alice-receipt");
        EXPECT_EQ(view.user, "alice");
        EXPECT_EQ(view.host, kRemote);
      } else {
        EXPECT_EQ(view.name, std::nullopt);
        EXPECT_EQ(view.user, std::nullopt);
        EXPECT_EQ(view.host, std::nullopt);
      }
    }
  }

  // The printer's web page lists the jobs too.
  const std::string page = "/" + std::string(kPrinter) + "/";
  EXPECT_NE(WebPage("127.0.0.1", page).find("alice-receipt"), std::string::npos);
  const std::string remote = WebPage(kRemote, page);
  EXPECT_EQ(remote.find("alice-receipt"), std::string::npos);
  EXPECT_EQ(remote.find(">alice<"), std::string::npos);
  EXPECT_NE(remote.find("Withheld"), std::string::npos);
}

// With an authentication service a job is the authenticated user's, whatever
// name the request gives.
TEST_F(JobAccess, WithAnAuthenticationServiceAJobIsTheAuthenticatedUsers) {
  const AnyPasswordService service;
  ASSERT_EQ(service.error(), "") << "cannot lay a PAM service over /etc/pam.d";
  ASSERT_TRUE(Start("", {std::string("auth-service=") + AnyPasswordService::kName}));
  const Credentials alice("alice");
  const Requester claiming_mallory{"127.0.0.1", "mallory"};
  ipp_t* created = server().Request(IPP_OP_CREATE_JOB, kPrinter, {}, claiming_mallory);
  const int job = ippGetInteger(ippFindAttribute(created, "job-id", IPP_TAG_INTEGER), 0);
  ippDelete(created);
  ASSERT_GT(job, 0) << "Create-Job: " << cupsLastErrorString();

  const std::optional<JobView> view = GetJob(job, claiming_mallory);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->user, "alice");
  EXPECT_EQ(JobRequest(IPP_OP_CANCEL_JOB, job, claiming_mallory), IPP_STATUS_OK);
}

}  // namespace
}  // namespace kestrel::test
