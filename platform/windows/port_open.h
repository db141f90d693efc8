// A serial port opened as the library holds it, and why one does not open:
// one rule for the library and the command-line tool, which tells a port
// whose name has gone.
#pragma once

#include <windows.h>

#include <string>

namespace vovidi::windows_platform {

// The reasons, in the words the library's trace and the tools show.
inline constexpr char kNoSuchPort[] = "no such port";
inline constexpr char kNotASerialPort[] = "not a serial port";
inline constexpr char kInUse[] = "in use by another program";

// The port's settings record, zeroed first, so that a field the system does
// not fill never holds whatever was on the stack.
bool readDeviceSettings(HANDLE handle, DCB &dcb);

// Why CreateFile refused the name, from its error: no such port, in use
// (only a COM port's name is taken to be one another program has), not a
// serial port, else the system's words.
std::string openRefusal(DWORD error, const char *name);

// Opens the name (a bare COMn in the device namespace) for exclusive reading
// and writing; only a character device whose settings record can be read.
// The handle; INVALID_HANDLE_VALUE with the reason in `why`.
HANDLE openSerialHandle(const char *name, std::string &why);

} // namespace vovidi::windows_platform
