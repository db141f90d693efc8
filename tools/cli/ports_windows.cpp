#include <windows.h>

#include "tools/cli/ports.h"

// Every serial port driver, Wine's included, enters its ports here.
std::vector<std::string> listSerialPorts() {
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
