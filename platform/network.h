// A TCP connection, in no platform's terms: the network device
// (devices/network/network_port.h) connects to a host's port, sends and
// receives what the socket takes and holds now, and waits for it until a
// deadline. Each platform implements it in its network file
// (platform/linux/network.cpp, platform/windows/network.cpp).
//
// Every connection is made with no delay for small writes (a command line
// goes out as it is written) and with keep-alive probes close together,
// so that a peer that has gone silently is seen within about ten seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace vovidi::platform {

// Why a connection could not be made or was lost, as the trace says it.
inline constexpr char kConnectionRefused[] = "connection refused";
inline constexpr char kNoAnswer[] = "no answer";
inline constexpr char kNoSuchHost[] = "no such host";
inline constexpr char kConnectionLost[] = "connection lost";

class Connection {
public:
  virtual ~Connection() = default;

  // Takes what has arrived, at most length bytes, at once: the count, 0
  // when nothing has; none once the connection is lost (closed or reset
  // by the peer, or dead past its keep-alive), and from then on.
  virtual std::optional<std::size_t> receive(unsigned char *bytes,
                                             std::size_t length) = 0;

  // Hands the socket what it takes now of the bytes: the count, 0 when
  // it takes nothing yet; none once the connection is lost.
  virtual std::optional<std::size_t> send(const unsigned char *bytes,
                                          std::size_t length) = 0;

  // Return when bytes may have arrived (or the socket may take more), when
  // the connection may be lost, when the deadline passes, or after a
  // second at most, so that a deadline on the calendar clock follows a
  // clock that is set.
  virtual void waitForReceive(const Deadline &deadline) = 0;
  virtual void waitForSend(const Deadline &deadline) = 0;

  // Releases the socket; false when the system reported that it could not.
  virtual bool close() = 0;
};

// Resolves the host (a DNS name, an IPv4 or an IPv6 address) and connects
// to the port, trying each address the name has until one answers. A
// refused connection fails at once, one that is never answered at the
// deadline. Null when none connects, with the reason in `why`: one of the
// texts above, or the system's words.
Connection *connectTcp(const std::string &host, std::uint16_t port,
                       const Deadline &deadline, std::string &why);

} // namespace vovidi::platform
