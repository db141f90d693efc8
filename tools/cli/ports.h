// The serial ports of this machine, for `vovidi --list`.
#pragma once

#include <string>
#include <vector>

namespace vovidi::cli {

// A process that has the port now.
struct PortHolder {
  long pid = 0;
  std::string command; // its program name, where the system shows it
};

// A port as the listing shows it: what a user recognises it by, found
// without opening it (opening a serial device raises DTR and RTS, which
// resets boards that wire DTR to their reset line).
struct ListedPort {
  std::string name;                 // as SerOpen takes it
  std::vector<std::string> aliases; // other names of the same device
  std::string device;               // what the system maps the name onto
  std::string description;          // "16550A UART", a friendly name
  std::string driver;
  // USB adapters (hexadecimal ids, as lsusb shows them).
  std::string vendorId, productId, manufacturer, product, serialNumber;
  // Whether a process has the port now; known only where the system tells
  // without opening it.
  bool holdersKnown = false;
  std::vector<PortHolder> holders;
  // Whether this user may open it, and if not, why; known only where the
  // system tells without opening it.
  bool accessKnown = false;
  std::string cannotOpen;
};

// Every serial port the system reports, ports this user may not open
// included, in the order of their names.
std::vector<ListedPort> listSerialPorts();

// The listing for people: one line per port with what it is, then a line
// each for its other names, the processes that have it and why this user
// cannot open it.
std::string describePorts(const std::vector<ListedPort> &ports);

// The listing for scripts: a JSON array, one object per port.
std::string portsAsJson(const std::vector<ListedPort> &ports);

} // namespace vovidi::cli
