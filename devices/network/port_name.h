// The names of network ports: "socket://HOST:PORT", the port's bytes as
// they are over TCP, and "rfc2217://HOST:PORT", over telnet with the line
// set through the com port option, as serial device servers speak it.
//
// HOST is a DNS name, an IPv4 address in four decimal parts or an IPv6
// address in brackets ("[::1]"); PORT is 1 to 65535 in decimal. Which
// scheme a name has is the port kind's to say (devices/port_kind.h); this
// reads the host and port after it. Nothing else is taken: no user, no
// path, no zone of an IPv6 address, nothing after the port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vovidi::devices {

enum class NetworkProtocol : std::uint8_t { RawTcp, Rfc2217 };

// What a DNS name may be at most, as resolvers take it.
inline constexpr std::size_t kLongestHost = 253;

struct NetworkPortName {
  NetworkProtocol protocol = NetworkProtocol::RawTcp;
  // As the resolver takes it: an IPv6 address without its brackets.
  std::string host;
  std::uint16_t port = 0;
};

bool operator==(const NetworkPortName &a, const NetworkPortName &b);

// Reads a network port's name. Sets parsed and yields true when it reads;
// else yields false with parsed untouched and why set to a line for the
// trace, "port name: " and what is wrong with it.
bool parseNetworkPortName(const char *name, NetworkPortName &parsed,
                          std::string &why);

} // namespace vovidi::devices
