// The network port: the device the link code opens for a port whose name
// begins with "socket://" or "rfc2217://" (devices/port_kind.h), standing
// beside the serial port behind platform/device.h, over the platform's TCP
// connection (platform/network.h).
//
// "socket://" carries the port's bytes and nothing more: it has no line
// to set and no modem lines to watch. "rfc2217://" speaks telnet with the
// com port option: at configure it agrees binary transmission both ways
// and the option, sets the server's port to the line, checks every setting
// against the server's confirmation, purges the server's buffers and then
// follows the modem lines the server reports, with a local port's DTR/DSR
// and RTS/CTS rules. A line changed in place is set and checked, and
// nothing more.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/device.h"

namespace vovidi::devices {

// What the network port tells of itself as it happens, for whoever keeps
// the record of the call under way: the port says what happened, the
// link decides how it is recorded.
class NetworkPortEvents {
public:
  virtual ~NetworkPortEvents() = default;
  // The connection made, and over telnet the line the server confirmed:
  // "connected to HOST:PORT, 9600 8N1 handshake=dsr confirmed".
  virtual void connected(const std::string &what) = 0;
  // The connection lost (platform::kConnectionLost), told once, in the
  // call that saw it.
  virtual void lost() = 0;
};

// Opens the network port the name stands for, connecting within the
// open's wait; configure's deadline bounds the telnet negotiation, and
// changeLine's the server's answers to a line changed in place.
// The port tells the events, which must outlive it. Null when the name
// does not read or no connection is made, with the reason in `why`.
platform::Device *openNetworkPort(const char *name,
                                  const platform::Deadline &openWait,
                                  NetworkPortEvents &events, std::string &why);

} // namespace vovidi::devices
