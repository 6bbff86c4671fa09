// A network namespace of the test's own, in which the application takes
// clients from other addresses than 127.0.0.0/8 for other machines: its
// loopback device also carries kRemote and kOtherRemote, so that a client
// connecting to one of them comes from that address.
#pragma once

#include <optional>
#include <string>

namespace kestrel::test {

// Addresses for documentation (RFC 5737), for two other machines.
inline constexpr const char* kRemote = "192.0.2.1";
inline constexpr const char* kOtherRemote = "192.0.2.2";

// Moves this process, and the servers it starts, into a network and a mount
// namespace of its own (inside a user namespace of its user's unless it is
// root) whose loopback device is up and carries kRemote and kOtherRemote too;
// the reason when it cannot. Once for a process: it stays there.
std::optional<std::string> EnterNamespaces();

}  // namespace kestrel::test
