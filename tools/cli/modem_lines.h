// What the handshake lines of a port say, for a session whose write failed
// or whose reply did not come: a handshake that watches DSR or CTS holds
// every byte while that line is off, and a three-wire cable drives neither.
#pragma once

#include <string>
#include <vector>

#include "platform/line.h"

namespace vovidi::cli {

// One sentence for each handshake input that is off and that the handshake
// watches: DSR under dsr and dsr+cts, CTS under cts and dsr+cts. A line the
// handshake does not watch holds nothing back, so its state explains
// nothing.
std::vector<std::string> linesOffSentences(bool dsrOn, bool ctsOn,
                                           platform::Handshake handshake);

// What a look at the port itself found, on a descriptor or handle of its
// own once the library has let it go: whether its name has gone (an
// adapter pulled out), and a sentence for each handshake input that is off.
// No sentence when the lines are on, and where the port does not open or
// has no modem lines (a pseudo-terminal): then there is nothing to tell.
struct PortLook {
  bool gone = false;
  std::vector<std::string> linesOff;
};
PortLook lookAtPort(const std::string &port, platform::Handshake handshake);

} // namespace vovidi::cli
