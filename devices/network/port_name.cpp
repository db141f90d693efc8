/*
 * Turns a port name into protocol, host and port number, or into a line saying what is wrong with
 * it. The scheme settles the protocol; authorityFault then splits the rest, sends the host to the
 * IPv6 or the DNS check and the tail to portFault. Each check returns a fixed string for the first
 * fault it meets and null for none, so the order of the checks decides which fault is told. The
 * text is examined as views into the caller's name, and a host is copied only once it has passed.
 */
#include "devices/network/port_name.h"

#include "devices/port_kind.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vovidi::devices {
namespace {

constexpr std::size_t kLongestLabel = 63;

// Plain comparisons hold for a negative char too, where std::isdigit would be undefined, and do
// not depend on the locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isHostCharacter(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '.' || c == '-';
}

// Four decimal parts of 0 to 255. A part with a leading zero is refused:
// some resolvers read it as octal, others as decimal.
bool isIpv4Address(std::string_view text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(text.find('.', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    // Three digits at most keep value within 999, so it cannot overflow. "0" passes and "01" does
    // not; the empty part also catches empty text, "1..2" and a final dot.
    if (part.empty() || part.size() > 3 ||
        (part.size() > 1 && part[0] == '0')) {
      return false;
    }
    unsigned value = 0;
    for (char c : part) {
      if (!isDigit(c)) {
        return false;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255 || ++parts > 4) {
      return false;
    }
    if (end == text.size()) {
      return parts == 4;
    }
    at = end + 1;
  }
}

// Groups of one to four hex digits separated by single colons, the last
// one possibly an IPv4 address (counting as two groups); empty text is no
// group at all.
bool countIpv6Groups(std::string_view text, bool ipv4Last, int &groups) {
  groups = 0;
  if (text.empty()) {
    return true;
  }
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(text.find(':', at), text.size());
    const std::string_view group = text.substr(at, end - at);
    if (end == text.size() && ipv4Last &&
        group.find('.') != std::string_view::npos) {
      groups += 2;
      return isIpv4Address(group);
    }
    if (group.empty() || group.size() > 4) {
      return false;
    }
    for (char c : group) {
      if (!isHexDigit(c)) {
        return false;
      }
    }
    ++groups;
    if (end == text.size()) {
      return true;
    }
    // After a final colon this equals the size, where substr yields an empty view, so "1:" fails
    // as an empty group on the next pass.
    at = end + 1;
  }
}

// Eight groups, or fewer around the one "::" that stands for the rest.
bool isIpv6Address(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    int groups = 0;
    return countIpv6Groups(text, true, groups) && groups == 8;
  }
  const std::string_view before = text.substr(0, gap);
  const std::string_view after = text.substr(gap + 2);
  int groupsBefore = 0;
  int groupsAfter = 0;
  // The gap stands for at least one group, hence 7 at most around it: "::" has 0 + 0 and "1::8"
  // has 1 + 1. An IPv4 tail is allowed only after the gap, since it must end the whole address. In
  // ":::" the part after the gap is ":", which fails for its empty group.
  return after.find("::") == std::string_view::npos &&
         countIpv6Groups(before, false, groupsBefore) &&
         countIpv6Groups(after, true, groupsAfter) &&
         groupsBefore + groupsAfter <= 7;
}

// Labels of 1 to 63 letters, digits and inner hyphens, with one final dot
// allowed. A name whose last label is a number is an IPv4 address or
// nothing, as resolvers read it.
const char *hostNameFault(std::string_view host) {
  for (char c : host) {
    if (!isHostCharacter(c)) {
      return "the host has a byte other than A-Z a-z 0-9 . -";
    }
  }
  std::string_view name = host;
  // A lone "." keeps its dot and fails below as an empty label; "a.." loses one dot and fails the
  // same way.
  if (name.size() > 1 && name.back() == '.') {
    name.remove_suffix(1);
  }
  std::string_view lastLabel;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(name.find('.', at), name.size());
    const std::string_view label = name.substr(at, end - at);
    if (label.empty()) {
      return "the host has an empty label";
    }
    if (label.size() > kLongestLabel) {
      return "the host has a label longer than 63 bytes";
    }
    // front and back need a label that is not empty, which the check above ensures.
    if (label.front() == '-' || label.back() == '-') {
      return "a label of the host begins or ends with '-'";
    }
    lastLabel = label;
    if (end == name.size()) {
      break;
    }
    at = end + 1;
  }
  bool numeric = true;
  for (char c : lastLabel) {
    numeric = numeric && isDigit(c);
  }
  // Tests the host with its final dot, so "1.2.3.4." is refused, as is "10.1"; "1.2.3.com" passes
  // because its last label is no number.
  if (numeric && !isIpv4Address(host)) {
    return "the host is not an IPv4 address of four parts 0-255";
  }
  return nullptr;
}

// Sets port only on success. Leading zeros are accepted: "0080" reads as 80.
const char *portFault(std::string_view text, std::uint16_t &port) {
  if (text.empty()) {
    return "no port after the ':'";
  }
  if (!isDigit(text[0])) {
    return "the port is not a decimal number";
  }
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    // Checked after each digit, so value is at most 655359 before the test and cannot overflow,
    // however long the text is.
    if (value > 65535) {
      return "the port is above 65535";
    }
  }
  if (at != text.size()) {
    return "junk after the port";
  }
  if (value == 0) {
    return "the port is 0";
  }
  port = static_cast<std::uint16_t>(value);
  return nullptr;
}

// What is wrong with the part after the scheme, or null with host and port.
const char *authorityFault(std::string_view rest, std::string &host,
                           std::uint16_t &port) {
  // Looked for before the split, so that the fault gets its own name: "host:80/x" would otherwise
  // be told as junk after the port, and "user:pw@host:80" as an IPv6 address without brackets.
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return "a path after the host is not taken";
  }
  if (rest.find('@') != std::string_view::npos) {
    return "a user before the host is not taken";
  }
  std::string_view portText;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return "the '[' of the host is not closed";
    }
    // The ']' is at 1 or later because rest[0] is '[', so close - 1 cannot wrap. "[]" gives an
    // empty address, which has 0 groups and is refused.
    const std::string_view address = rest.substr(1, close - 1);
    if (address.find('%') != std::string_view::npos) {
      return "a zone of an IPv6 address is not taken";
    }
    if (!isIpv6Address(address)) {
      return "the host in brackets is not an IPv6 address";
    }
    const std::string_view after = rest.substr(close + 1);
    if (after.empty()) {
      return "no port after the host";
    }
    if (after[0] != ':') {
      return "junk after the host";
    }
    host.assign(address);
    portText = after.substr(1);
  } else {
    const std::size_t colon = rest.find(':');
    // With two colons, as in "fe80::1:80", nothing tells where the address ends and the port
    // begins.
    if (colon != std::string_view::npos &&
        rest.find(':', colon + 1) != std::string_view::npos) {
      return "an IPv6 address must be in brackets";
    }
    const std::string_view name = rest.substr(0, colon);
    if (name.empty()) {
      return "no host";
    }
    if (name.size() > kLongestHost) {
      return "the host is longer than 253 bytes";
    }
    if (const char *fault = hostNameFault(name)) {
      return fault;
    }
    // Must come before the port is cut off: npos + 1 wraps to 0 and would take the whole text as
    // the port.
    if (colon == std::string_view::npos) {
      return "no port after the host";
    }
    host.assign(name);
    portText = rest.substr(colon + 1);
  }
  return portFault(portText, port);
}

} // namespace

// The host is compared byte by byte, so names that differ only in letter case are unequal.
bool operator==(const NetworkPortName &a, const NetworkPortName &b) {
  return a.protocol == b.protocol && a.host == b.host && a.port == b.port;
}

bool parseNetworkPortName(const char *name, NetworkPortName &parsed,
                          std::string &why) {
  // Filled in place of parsed, which must stay untouched on failure: the host may already be set
  // when the port turns out bad. Its protocol starts as RawTcp, so a kind added to PortKind
  // without a case below would pass as raw TCP.
  NetworkPortName read;
  switch (portKind(name)) {
  case PortKind::Socket:
    read.protocol = NetworkProtocol::RawTcp;
    break;
  case PortKind::Rfc2217:
    read.protocol = NetworkProtocol::Rfc2217;
    break;
  case PortKind::Serial:
  case PortKind::Simulated:
    why = "port name: not socket:// or rfc2217://";
    return false;
  }
  if (const char *fault =
          authorityFault(portAddress(name), read.host, read.port)) {
    why = std::string("port name: ") + fault;
    return false;
  }
  parsed = read;
  return true;
}

} // namespace vovidi::devices
