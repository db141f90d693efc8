#include <cctype>
#include <set>

#include <windows.h>

#include "tools/cli/ports.h"
#include "tools/cli/windows_device_name.h"
#include "tools/loader/library.h"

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

// Under Wine, a COM port is a link in the prefix's dosdevices folder, which
// neither the registry nor the DOS device names list unless Wine made the
// link itself; so the folder is read where Wine runs (through drive Z:,
// Wine's view of the whole Unix file system).
std::vector<std::string> wineDosDevicePorts() {
  std::vector<std::string> ports;
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr ||
      GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    return ports;
  }
  char value[MAX_PATH] = {};
  std::string prefix;
  if (GetEnvironmentVariableA("WINEPREFIX", value, MAX_PATH) > 0) {
    prefix = value;
  } else if (GetEnvironmentVariableA("HOME", value, MAX_PATH) > 0) {
    prefix = std::string(value) + "/.wine";
  } else {
    return ports;
  }
  const std::string folder = "Z:" + prefix + "/dosdevices/";
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((folder + "com*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return ports;
  }
  do {
    std::string name = found.cFileName;
    if (name.size() < 4 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    for (char &c : name) {
      c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    ports.push_back(name + " (" + prefix + "/dosdevices/" + found.cFileName +
                    ")");
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return ports;
}

// COM1, com12, \\.\COM10: the names Windows gives serial ports.
bool looksLikeComPort(const std::string &port) {
  const std::string name =
      port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
  return name.size() > 3 && _strnicmp(name.c_str(), "COM", 3) == 0 &&
         name.find_first_not_of("0123456789", 3) == std::string::npos;
}

} // namespace

std::vector<std::string> listSerialPorts() {
  std::vector<std::string> ports = registeredPorts();
  std::set<std::string> listed;
  for (const std::string &port : ports) {
    listed.insert(port.substr(0, port.find(' ')));
  }
  for (const std::string &port : wineDosDevicePorts()) {
    if (listed.insert(port.substr(0, port.find(' '))).second) {
      ports.push_back(port);
    }
  }
  return ports;
}

std::string whyPortCannotOpen(const std::string &port) {
  const HANDLE device =
      CreateFileA(windowsDeviceName(port).c_str(), GENERIC_READ | GENERIC_WRITE,
                  0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device != INVALID_HANDLE_VALUE) {
    // The library refuses a file, a pipe or the null device, which open.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    const bool serial = GetFileType(device) == FILE_TYPE_CHAR &&
                        GetCommState(device, &settings) != 0;
    CloseHandle(device);
    return serial ? "" : "not a serial port";
  }
  const DWORD error = GetLastError();
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return "no such port";
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
    // A device that opened but took no line settings stays held by the
    // library itself; only a COM port is taken to be in use elsewhere.
    return looksLikeComPort(port) ? "in use by another program"
                                  : "not a serial port";
  default:
    return systemMessage(error);
  }
}
