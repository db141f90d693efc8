// A port name as Windows opens it, for the library and the tools alike.
// Portable, so that it is tested anywhere.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace vovidi::windows_platform {

// COM1 to COM9 are also DOS device names, but a bare COM10 or higher names
// a file in the current folder and never opens: a bare COMn (any n, any
// case) is opened in the device namespace, as \\.\COMn. Every other name
// goes to the system as it is.
inline std::string deviceName(const char *name) {
  const std::size_t length = std::strlen(name);
  bool bareComPort = length > 3 && (name[0] == 'C' || name[0] == 'c') &&
                     (name[1] == 'O' || name[1] == 'o') &&
                     (name[2] == 'M' || name[2] == 'm');
  for (std::size_t i = 3; bareComPort && i < length; ++i) {
    bareComPort = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
  }
  return bareComPort ? std::string("\\\\.\\") + name : std::string(name);
}

} // namespace vovidi::windows_platform
