#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/port_open.h"
#include "tools/cli/modem_lines.h"

namespace vovidi::cli {

PortLook lookAtPort(const std::string &port, platform::Handshake handshake) {
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return {vovidi::linux_platform::openRefusal(error, port.c_str()) ==
                vovidi::linux_platform::kNoSuchPort,
            {}};
  }
  // The open raises DTR, which the library's close may have dropped: a
  // loop in the connector, or an instrument that answers DTR, gets a moment
  // to show DSR.
  const timespec settle{0, 100 * 1000 * 1000};
  nanosleep(&settle, nullptr);
  int lines = 0;
  const bool known = ioctl(fd, TIOCMGET, &lines) == 0;
  close(fd);
  if (!known) {
    return {};
  }
  return {false, linesOffSentences((lines & TIOCM_DSR) != 0,
                                   (lines & TIOCM_CTS) != 0, handshake)};
}

} // namespace vovidi::cli
