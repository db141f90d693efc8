#include <set>

#include <windows.h>

#include "tools/cli/ports.h"

namespace {

// Every serial port driver, Wine's included, enters its ports here.
std::vector<std::string> registeredPorts() {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                    KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char device[256];
    char port[256];
    DWORD deviceLength = sizeof device;
    DWORD portLength = sizeof port;
    DWORD type = 0;
    if (RegEnumValueA(key, index, device, &deviceLength, nullptr, &type,
                      reinterpret_cast<BYTE *>(port),
                      &portLength) != ERROR_SUCCESS) {
      break;
    }
    if (type == REG_SZ) {
      port[portLength < sizeof port ? portLength : sizeof port - 1] = '\0';
      ports.push_back(std::string(port) + " (" + device + ")");
    }
  }
  RegCloseKey(key);
  return ports;
}

// The COM names defined as DOS devices; under Wine these are the links in
// the prefix's dosdevices folder, which the registry does not list.
std::vector<std::string> dosDevicePorts() {
  std::vector<std::string> ports;
  std::string names(65536, '\0');
  const DWORD length =
      QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
  for (std::size_t at = 0; at < length && names[at] != '\0';) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    char target[1024] = {};
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) {
      ports.push_back(name + " (" + target + ")");
    }
  }
  return ports;
}

std::string systemMessage(DWORD code) {
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' ||
          message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

} // namespace

std::vector<std::string> listSerialPorts() {
  std::vector<std::string> ports = registeredPorts();
  std::set<std::string> listed;
  for (const std::string &port : ports) {
    listed.insert(port.substr(0, port.find(' ')));
  }
  for (const std::string &port : dosDevicePorts()) {
    if (listed.insert(port.substr(0, port.find(' '))).second) {
      ports.push_back(port);
    }
  }
  return ports;
}

std::string whyPortCannotOpen(const std::string &port) {
  const HANDLE device = CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device != INVALID_HANDLE_VALUE) {
    CloseHandle(device);
    return "";
  }
  const DWORD error = GetLastError();
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return "no such port";
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
    return "in use by another program";
  default:
    return systemMessage(error);
  }
}
