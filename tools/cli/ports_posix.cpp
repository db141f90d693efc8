#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tools/cli/ports.h"

namespace {

std::vector<std::string> matching(const char *pattern) {
  std::vector<std::string> paths;
  glob_t found{};
  if (glob(pattern, 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      paths.emplace_back(found.gl_pathv[i]);
    }
  }
  globfree(&found);
  return paths;
}

// The kernel makes /dev/ttyS0 and up whether or not a UART is behind them;
// only one that reports a known UART type is a port.
bool isRealSerialPort(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  serial_struct info{};
  const bool real =
      ioctl(fd, TIOCGSERIAL, &info) != 0 || info.type != PORT_UNKNOWN;
  close(fd);
  return real;
}

} // namespace

std::vector<std::string> listSerialPorts() {
  std::vector<std::string> ports;
  for (const std::string &link : matching("/dev/serial/by-id/*")) {
    char target[PATH_MAX];
    ports.push_back(link + (realpath(link.c_str(), target)
                                ? std::string(" -> ") + target
                                : std::string()));
  }
  for (const char *pattern : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
    for (const std::string &path : matching(pattern)) {
      if (isRealSerialPort(path)) {
        ports.push_back(path);
      }
    }
  }
  return ports;
}
