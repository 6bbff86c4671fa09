// What the web forms take from a person, checked before it reaches PAPPL:
// numbers in a range, and where a printer is connected.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::app {

// The whole number `text` (decimal digits, an optional leading minus, nothing
// else) when it lies in `low` to `high`, else nothing.
std::optional<int> IntegerIn(std::string_view text, int low, int high);

// A network printer as a form gives it: its address and raw printing port,
// and the device URI made of them.
struct SocketDevice {
  std::string host;  // as entered, without the spaces around it
  int port = 0;
  std::string uri;  // "socket://host:port", an IPv6 address in brackets
};

// The network printer at `host` (a host name, an IPv4 or an IPv6 address;
// spaces around it are dropped) on the port `port` (1 to 65535), or nothing
// when either is not one.
std::optional<SocketDevice> SocketDeviceAt(std::string_view host, std::string_view port);

// The device URI of the folder `path` (absolute, at most 200 characters of
// letters, digits, spaces and . _ - + , ~ /), its spaces percent-encoded.
// Nothing for any other path.
std::optional<std::string> FileUri(std::string_view path);

}  // namespace kestrel::app
