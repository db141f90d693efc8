#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

std::string whyPortCannotOpen(const std::string &port) {
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENXIO || error == ENODEV) {
      return "no such port";
    }
    if (error == EBUSY) {
      return "in use by another program";
    }
    struct stat device {};
    const group *owners =
        stat(port.c_str(), &device) == 0 ? getgrgid(device.st_gid) : nullptr;
    const bool groupMayUseIt =
        (device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if ((error == EACCES || error == EPERM) && owners != nullptr &&
        groupMayUseIt) {
      return std::string("permission denied: join the group '") +
             owners->gr_name + "' (sudo usermod -aG " + owners->gr_name +
             " $USER, then log in again)";
    }
    return error == EACCES || error == EPERM ? "permission denied"
                                             : std::strerror(error);
  }
  // The library locks the device it holds; a lock held elsewhere, even by
  // root, means another program has it.
  std::string reason;
  if (!isatty(fd)) {
    reason = "not a serial port";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    reason = "in use by another program";
  }
  close(fd);
  return reason;
}
