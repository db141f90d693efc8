// A serial port's terminal opened as the library holds it, and why one does
// not open.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/port_open.h"

namespace vovidi::linux_platform {

namespace {

// The usual fix is a group the user is not in yet (dialout, uucp); a device
// only root's group may use has none to offer.
std::string permissionDenied(const char *name) {
  struct stat device {};
  const group *owners =
      stat(name, &device) == 0 ? getgrgid(device.st_gid) : nullptr;
  const bool groupMayUseIt =
      (device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (owners == nullptr || !groupMayUseIt || device.st_gid == 0) {
    return "permission denied";
  }
  return std::string("permission denied: join the group '") + owners->gr_name +
         "' (sudo usermod -aG " + owners->gr_name +
         " $USER, then log in again)";
}

} // namespace

std::string openRefusal(int error, const char *name) {
  switch (error) {
  case ENOENT:
  case ENXIO:
  case ENODEV:
    return kNoSuchPort;
  case EBUSY:
    return kInUse;
  case EACCES:
  case EPERM:
    return permissionDenied(name);
  default:
    return std::strerror(error);
  }
}

int openLockedTerminal(const char *name, termios &settings, std::string &why) {
  const int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = openRefusal(errno, name);
    return -1;
  }
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) {
    why = kNotASerialPort;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = errno == EWOULDBLOCK ? std::string(kInUse) : std::strerror(errno);
  } else {
    return fd;
  }
  (void)close(fd);
  return -1;
}

} // namespace vovidi::linux_platform
