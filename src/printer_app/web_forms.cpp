/*
 * Turns text typed into web forms into checked values, or into nothing when the text does not fit.
 * SocketDeviceAt trims both its inputs, reads the port through IntegerIn and tests the host as
 * IPv6 before trying it as a name. FileUri checks and encodes a path in one pass. No state is kept
 * between calls.
 */
#include "printer_app/web_forms.h"

#include <cstdint>

namespace kestrel::app {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A host name (labels of letters, digits and inner hyphens, joined by dots)
// or an IPv4 address, which has the same characters.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;  // characters of the current label
  char last = '.';
  for (const char c : host) {
    if (c == '.') {
      // Refuses an empty label, as in "a..b" or a leading dot, and one ending in a hyphen, as in
      // "a-.b".
      if (label == 0 || last == '-') return false;
      label = 0;
    } else if (IsLetter(c) || IsDigit(c) || (c == '-' && label > 0)) {
      if (++label > 63) return false;
    } else {
      return false;
    }
    last = c;
  }
  // The last label has no dot after it, so its closing hyphen is caught here.
  return last != '-';
}

// An IPv6 address in its text form: hex digits and colons, with at least two
// colons, perhaps ending in an IPv4 address.
bool IsIpv6Address(std::string_view host) {
  if (host.size() < 2 || host.size() > 45) return false;
  int colons = 0;
  for (const char c : host) {
    if (c == ':')
      ++colons;
    else if (!IsHexDigit(c) && c != '.')
      return false;
  }
  // One colon is not enough: "cafe:80" fails here, and IsHostName refuses its colon too.
  return colons >= 2;
}

bool IsPathCharacter(char c) {
  switch (c) {
    case '.':
    case '_':
    case '-':
    case '+':
    case ',':
    case '~':
    case '/':
    case ' ': return true;
    default: return IsLetter(c) || IsDigit(c);
  }
}

}  // namespace

std::optional<int> IntegerIn(std::string_view text, int low, int high) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Ten digits reach at most 9999999999, which int64_t holds, so the loop cannot overflow. Leading
  // zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<SocketDevice> SocketDeviceAt(std::string_view host, std::string_view port) {
  host = Trimmed(host);
  const auto number = IntegerIn(Trimmed(port), 1, 65535);
  if (!number) return std::nullopt;
  const bool ipv6 = IsIpv6Address(host);
  if (!ipv6 && !IsHostName(host)) return std::nullopt;
  const std::string address = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
  return SocketDevice{std::string(host), *number,
                      "socket://" + address + ":" + std::to_string(*number)};
}

std::optional<std::string> FileUri(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > 200) return std::nullopt;
  std::string uri = "file://";
  for (const char c : path) {
    if (!IsPathCharacter(c)) return std::nullopt;
    // Space is the one accepted character that needs encoding; '%', '?' and '#' were refused
    // above.
    uri += c == ' ' ? std::string_view("%20") : std::string_view(&c, 1);
  }
  return uri;
}

}  // namespace kestrel::app
