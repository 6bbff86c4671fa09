#include "documents/renderer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kestrel::documents {
namespace {

using Clock = std::chrono::steady_clock;

// How long a renderer that has been told to end, or has sent its last
// record, may take to exit before it is killed.
constexpr int64_t kExitGraceMs = 2000;

// A descriptor above standard error, so that the child's dup2 calls onto 0,
// 1 and 2 cannot overwrite one another.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// Starts the renderer on `input`, `output` and `errors` as its standard
// descriptors, with none of the server's other descriptors, its signals
// blocked or ignored, or its memory: posix_spawn does not copy the server's
// page tables, which fork would, making every later write of the server's
// threads a copy-on-write fault. The renderer sets its own limits from its
// arguments before it reads a document. The child's pid, or -1.
pid_t SpawnRenderer(char* const argv[], int input, int output, int errors) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXCPU);
  pid_t pid = -1;
  if (posix_spawn_file_actions_adddup2(&actions, input, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, output, 1) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, errors, 2) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
      posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

std::unique_ptr<RendererProcess> RendererProcess::Spawn(const std::vector<std::string>& args,
                                                        int input) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const int out_read = AboveStandard(fds[0]);
  const int out_write = AboveStandard(fds[1]);
  const int null = AboveStandard(open("/dev/null", O_WRONLY | O_CLOEXEC));
  const pid_t pid = out_read >= 0 && out_write >= 0 && null >= 0
                        ? SpawnRenderer(argv.data(), input, out_write, null)
                        : -1;
  for (int fd : {out_write, null}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) {
    if (out_read >= 0) close(out_read);
    return nullptr;
  }
  std::unique_ptr<RendererProcess> process(new RendererProcess);
  process->pid_ = pid;
  process->records_ = out_read;
  process->program_ = args.front();
  return process;
}

std::unique_ptr<RendererProcess> RendererProcess::StartForDocument(
    const std::vector<std::string>& args, int document) {
  const int input = AboveStandard(document);
  std::unique_ptr<RendererProcess> process = input < 0 ? nullptr : Spawn(args, input);
  if (input >= 0) close(input);
  return process;
}

std::unique_ptr<RendererProcess> RendererProcess::StartServing(const std::string& program,
                                                               int64_t memory_bytes) {
  // Requests are packets, so that each arrives whole with its descriptor.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  const int ours = AboveStandard(pair[0]);
  const int theirs = AboveStandard(pair[1]);
  std::unique_ptr<RendererProcess> process;
  if (ours >= 0 && theirs >= 0)
    process = Spawn({program, "serve", "memory-bytes=" + std::to_string(memory_bytes)}, theirs);
  if (theirs >= 0) close(theirs);
  if (!process) {
    if (ours >= 0) close(ours);
    return nullptr;
  }
  process->requests_ = ours;
  process->memory_bytes_ = memory_bytes;
  return process;
}

RendererProcess::~RendererProcess() {
  Reap(true);
  if (records_ >= 0) close(records_);
  if (requests_ >= 0) close(requests_);
}

bool RendererProcess::SendDocument(const std::vector<std::string>& args, int document) {
  std::string request;
  for (const std::string& a : args) request.append(a).push_back('\0');
  if (requests_ < 0 || request.size() > kMaxRequestBytes) return false;
  iovec data{request.data(), request.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &document, sizeof document);
  ssize_t sent = -1;
  do {
    sent = sendmsg(requests_, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != ssize_t(request.size())) return false;
  ++documents_;
  return true;
}

bool RendererProcess::Idle() {
  if (reaped_ || requests_ < 0) return false;
  // Readable while idle: it wrote more than its records, or it has exited.
  pollfd p{records_, POLLIN, 0};
  if (poll(&p, 1, 0) != 0) return false;
  const pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) reaped_ = true;
  return r == 0;
}

void RendererProcess::Dismiss() {
  if (requests_ >= 0) close(requests_);
  requests_ = -1;
}

void RendererProcess::Reap(bool kill_now) {
  if (pid_ <= 0 || reaped_) return;
  if (kill_now || !ExitsWithin(kExitGraceMs)) kill(pid_, SIGKILL);
  while (!reaped_ && waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

// Whether the renderer exits within the time: its pidfd is readable once it
// has, so that the wait ends as it exits. Without pidfds (kernels before
// 5.3) waitpid is asked every 2 ms, and reaps it.
bool RendererProcess::ExitsWithin(int64_t milliseconds) {
  const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  // Called by number: Debian 12's <sys/pidfd.h> declares it without C linkage.
  const int fd = int(syscall(SYS_pidfd_open, pid_, 0));
  if (fd >= 0) {
    int ready = 0;
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd, POLLIN, 0};
      ready = poll(&p, 1, int(std::max<int64_t>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    close(fd);
    return ready > 0;
  }
  while (Clock::now() < until) {
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      reaped_ = true;
      return true;
    }
    usleep(2000);
  }
  return false;
}

}  // namespace kestrel::documents
