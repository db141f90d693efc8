// What the handshake lines of a port say, for a session whose write failed
// or whose reply did not come: the fixed DTR/DSR handshake holds every byte
// while DSR is off, and a three-wire cable never drives it.
#pragma once

#include <string>
#include <vector>

namespace vovidi::cli {

// One sentence for each handshake input that is off: DSR, and CTS in
// RTS/CTS mode.
std::vector<std::string> linesOffSentences(bool dsrOn, bool ctsOn,
                                           bool rtsCtsMode);

// What a look at the port itself found, on a descriptor or handle of its
// own once the library has let it go: whether its name has gone (an
// adapter pulled out), and a sentence for each handshake input that is off.
// No sentence when the lines are on, and where the port does not open or
// has no modem lines (a pseudo-terminal): then there is nothing to tell.
struct PortLook {
  bool gone = false;
  std::vector<std::string> linesOff;
};
PortLook lookAtPort(const std::string &port, bool rtsCtsMode);

} // namespace vovidi::cli
