// The name to give CreateFileA for a port as the user names it.
#pragma once

#include <string>

// Windows knows only COM1 to COM9 by their bare names; every COMn opens as
// \\.\COMn, as the library opens it.
inline std::string windowsDeviceName(const std::string &port) {
  const bool bareComPort =
      port.size() > 3 && (port[0] == 'C' || port[0] == 'c') &&
      (port[1] == 'O' || port[1] == 'o') &&
      (port[2] == 'M' || port[2] == 'm') &&
      port.find_first_not_of("0123456789", 3) == std::string::npos;
  return bareComPort ? "\\\\.\\" + port : port;
}
