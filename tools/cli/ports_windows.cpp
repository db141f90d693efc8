#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include <windows.h>

#include <setupapi.h>

#include "tools/cli/ports.h"

namespace vovidi::cli {

namespace {

// Every serial port driver, Wine's included, enters its ports here, by the
// system's device name.
std::vector<ListedPort> registeredPorts() {
  std::vector<ListedPort> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                    KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char device[256];
    char name[256];
    DWORD deviceLength = sizeof device;
    DWORD nameLength = sizeof name;
    DWORD type = 0;
    if (RegEnumValueA(key, index, device, &deviceLength, nullptr, &type,
                      reinterpret_cast<BYTE *>(name),
                      &nameLength) != ERROR_SUCCESS) {
      break;
    }
    if (type == REG_SZ) {
      name[nameLength < sizeof name ? nameLength : sizeof name - 1] = '\0';
      ListedPort port;
      port.name = name;
      port.device = device;
      ports.push_back(port);
    }
  }
  RegCloseKey(key);
  return ports;
}

// Under Wine, a COM port is a link in the prefix's dosdevices folder, which
// neither the registry nor the DOS device names list unless Wine made the
// link itself; so the folder is read where Wine runs (through drive Z:,
// Wine's view of the whole Unix file system).
std::vector<ListedPort> wineDosDevicePorts() {
  std::vector<ListedPort> ports;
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
    ListedPort port;
    port.name = name;
    port.device = prefix + "/dosdevices/" + found.cFileName;
    ports.push_back(port);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return ports;
}

// The device manager's class of COM and LPT ports.
const GUID kPortsClass = {0x4d36e978,
                          0xe325,
                          0x11ce,
                          {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA &device,
                           DWORD property) {
  char value[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, property, &type,
                                         reinterpret_cast<BYTE *>(value),
                                         sizeof value - 1, nullptr)) {
    return "";
  }
  return value; // a list's first entry, for REG_MULTI_SZ
}

std::string portNameOf(HDEVINFO devices, SP_DEVINFO_DATA &device) {
  const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0,
                                        DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) {
    return "";
  }
  char name[64] = {};
  DWORD type = 0;
  DWORD length = sizeof name - 1;
  const bool read = RegQueryValueExA(key, "PortName", nullptr, &type,
                                     reinterpret_cast<BYTE *>(name),
                                     &length) == ERROR_SUCCESS &&
                    type == REG_SZ;
  RegCloseKey(key);
  return read ? name : "";
}

// "USB\VID_0403&PID_6001&REV_0600" or "FTDIBUS\VID_0403+PID_6001+...".
std::string idAfter(const std::string &hardwareId, const char *label) {
  const std::size_t at = hardwareId.find(label);
  return at == std::string::npos ? "" : hardwareId.substr(at + 4, 4);
}

// What the device manager shows: "USB Serial Port (COM3)", the maker, and
// for USB adapters the ids and the serial number in the instance path
// (USB\VID_0403&PID_6001\A50285BI; one with '&' is made up by Windows).
void addDeviceManagerDetails(std::vector<ListedPort> &ports) {
  const HDEVINFO devices =
      SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) {
    return;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device);
       ++index) {
    const std::string name = portNameOf(devices, device);
    if (name.rfind("COM", 0) != 0) {
      continue; // a printer port
    }
    auto port =
        std::find_if(ports.begin(), ports.end(),
                     [&](const ListedPort &p) { return p.name == name; });
    if (port == ports.end()) {
      ports.push_back(ListedPort{});
      port = ports.end() - 1;
      port->name = name;
    }
    port->description = deviceProperty(devices, device, SPDRP_FRIENDLYNAME);
    port->manufacturer = deviceProperty(devices, device, SPDRP_MFG);
    port->driver = deviceProperty(devices, device, SPDRP_SERVICE);
    const std::string hardwareId =
        deviceProperty(devices, device, SPDRP_HARDWAREID);
    port->vendorId = idAfter(hardwareId, "VID_");
    port->productId = idAfter(hardwareId, "PID_");
    char instance[512] = {};
    if (!port->vendorId.empty() &&
        SetupDiGetDeviceInstanceIdA(devices, &device, instance, sizeof instance,
                                    nullptr)) {
      const std::string path = instance;
      const std::string last = path.substr(path.rfind('\\') + 1);
      if (path.rfind("USB\\", 0) == 0 && last.find('&') == std::string::npos) {
        port->serialNumber = last;
      }
    }
  }
  SetupDiDestroyDeviceInfoList(devices);
}

unsigned long portNumber(const std::string &name) {
  return std::strtoul(name.c_str() + 3, nullptr, 10);
}

} // namespace

// Nothing is opened: an open raises DTR and RTS, and whether another
// program has the port is not told otherwise.
std::vector<ListedPort> listSerialPorts() {
  std::vector<ListedPort> ports = registeredPorts();
  std::set<std::string> listed;
  for (const ListedPort &port : ports) {
    listed.insert(port.name);
  }
  for (const ListedPort &port : wineDosDevicePorts()) {
    if (listed.insert(port.name).second) {
      ports.push_back(port);
    }
  }
  addDeviceManagerDetails(ports);
  std::sort(ports.begin(), ports.end(),
            [](const ListedPort &a, const ListedPort &b) {
              return portNumber(a.name) < portNumber(b.name);
            });
  return ports;
}

} // namespace vovidi::cli
