// Where the Linux port list looks, so that its tests can show it a system
// of their own making.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/ports.h"

namespace vovidi::cli {

struct SystemFolders {
  std::string ttyClass = "/sys/class/tty"; // one entry per terminal
  std::string devices = "/dev";            // the device nodes
  std::string byId = "/dev/serial/by-id";  // udev's stable names
  std::string processes = "/proc";         // the file locks and open files
};

std::vector<ListedPort> listSerialPorts(const SystemFolders &system);

} // namespace vovidi::cli
