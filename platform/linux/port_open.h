// A serial port's terminal opened as the library holds it, and why one does
// not open: one rule for the library and the command-line tool, which lists
// the ports and tells a port whose name has gone.
#pragma once

#include <string>

#include <termios.h>

namespace vovidi::linux_platform {

// The reasons, in the words the library's trace and the tools show.
inline constexpr char kNoSuchPort[] = "no such port";
inline constexpr char kNotASerialPort[] = "not a serial port";
inline constexpr char kInUse[] = "in use by another program";

// Why open() refused the name, from its errno: no such port, in use,
// permission denied (with the group to join where the device's group may
// use it), else the system's words.
std::string openRefusal(int error, const char *name);

// Opens the name for reading and writing, not as the controlling terminal,
// not blocking, closed on exec; only a terminal whose settings can be read,
// and only once no other open of it holds the lock the library takes
// (flock holds against this process and root too). The descriptor, locked,
// with the terminal's settings in `settings`; -1 with the reason in `why`.
int openLockedTerminal(const char *name, termios &settings, std::string &why);

} // namespace vovidi::linux_platform
