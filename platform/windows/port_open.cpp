// A serial port opened as the library holds it, and why one does not open.
#include <cstring>

#include "platform/windows/port_name.h"
#include "platform/windows/port_open.h"
#include "platform/windows/system_message.h"

namespace vovidi::windows_platform {

namespace {

// COM1, com12, \\.\COM10: the names Windows gives serial ports.
bool looksLikeComPort(const char *port) {
  const char *name = std::strncmp(port, "\\\\.\\", 4) == 0 ? port + 4 : port;
  return std::strlen(name) > 3 && _strnicmp(name, "COM", 3) == 0 &&
         std::strspn(name + 3, "0123456789") == std::strlen(name + 3);
}

// A file, a pipe or the null device opens too; only a character device
// whose settings record can be read is a serial port.
bool isSerialDevice(HANDLE handle) {
  DCB dcb;
  return GetFileType(handle) == FILE_TYPE_CHAR &&
         readDeviceSettings(handle, dcb);
}

} // namespace

bool readDeviceSettings(HANDLE handle, DCB &dcb) {
  ZeroMemory(&dcb, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  return GetCommState(handle, &dcb) != 0;
}

std::string openRefusal(DWORD error, const char *name) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return kNoSuchPort;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
    // Another program's open of a COM port, or a folder or a file this
    // user may not open, which is no serial port either.
    return looksLikeComPort(name) ? kInUse : kNotASerialPort;
  default:
    return systemMessage(error);
  }
}

HANDLE openSerialHandle(const char *name, std::string &why) {
  const HANDLE handle =
      CreateFileA(deviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why = openRefusal(GetLastError(), name);
    return INVALID_HANDLE_VALUE;
  }
  if (!isSerialDevice(handle)) {
    why = kNotASerialPort;
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

} // namespace vovidi::windows_platform
