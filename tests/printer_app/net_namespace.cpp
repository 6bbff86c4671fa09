/*
 * Detaches the calling process from the system's network and mounts, then brings up the loopback
 * device that the new network namespace starts with. The steps build on each other: the user
 * mapping comes before the mount and network changes, and the device is up before it gets further
 * addresses. The first failing step ends the sequence with a message, and nothing already done is
 * undone.
 */
#include "printer_app/net_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::test {
namespace {

bool WriteText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel takes an ID map in a single write, so a short write counts as failure and is not
  // continued.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Gives the loopback device `address` as a host address of its own, under
// the interface label `label`.
bool AddLoopbackAddress(int fd, const char* label, const char* address) {
  ifreq request{};
  std::strncpy(request.ifr_name, label, IFNAMSIZ - 1);
  auto* addr = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  addr->sin_family = AF_INET;
  if (::inet_pton(AF_INET, address, &addr->sin_addr) != 1) return false;
  // The address goes first: setting it creates the labelled alias that the netmask request then
  // refers to.
  if (::ioctl(fd, SIOCSIFADDR, &request) != 0) return false;
  addr->sin_addr.s_addr = INADDR_BROADCAST;  // a netmask of 32 bits
  return ::ioctl(fd, SIOCSIFNETMASK, &request) == 0;
}

}  // namespace

std::optional<std::string> EnterNamespaces() {
  // Read before unshare, since in a new user namespace both IDs show as the overflow ID until
  // mapped.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  // Without privileges, gid_map can be written only after setgroups is denied. For user 1000 the
  // uid_map line is "0 1000 1": root inside is 1000 outside, for one ID.
  if (uid != 0 && !(WriteText("/proc/self/setgroups", "deny") &&
                    WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                    WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
    return std::string("cannot map the user into the namespace: ") + std::strerror(errno);
  // What the test mounts stays in its namespace, also for root, whose mounts
  // would otherwise be shared with the system's.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0 && AddLoopbackAddress(fd, "lo:1", kRemote) &&
       AddLoopbackAddress(fd, "lo:2", kOtherRemote);
  // Saved here because close may overwrite errno.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!up) return std::string("cannot set up the loopback device: ") + std::strerror(error);
  return std::nullopt;
}

}  // namespace kestrel::test
