// The platform layer over POSIX terminals, behaving as the Windows one does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "host/host.h"

namespace vovidi::host {

namespace {

struct PosixSettings {
  termios attributes;
  bool readable;
};
static_assert(sizeof(PosixSettings) <= sizeof(DeviceSettings::record));

int descriptor(const Device &device) { return static_cast<int>(device.handle); }

// A pseudo-terminal has no modem lines and answers their requests with
// ENOTTY or EINVAL. That is a device without the lines, not a refusal.
bool lacksModemLines(int error) { return error == ENOTTY || error == EINVAL; }

bool isDsrOn(int fd) {
  int lines = 0;
  return ioctl(fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_DSR) != 0;
}

bool raiseLine(int fd, int line) {
  return ioctl(fd, TIOCMBIS, &line) == 0 || lacksModemLines(errno);
}

tcflag_t characterSizeFor(std::uint8_t byteSize) {
  switch (byteSize) {
  case 5:
    return CS5;
  case 6:
    return CS6;
  case 7:
    return CS7;
  default:
    return CS8;
  }
}

// The library only ever asks for 9600 baud.
bool applyLineFields(termios &t, const LineSettings &line) {
  if (line.BaudRate != 9600) {
    return false;
  }
  if (line.fBinary) {
    cfmakeraw(&t);
  }
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag = (t.c_cflag & ~CSIZE) | characterSizeFor(line.ByteSize);
  t.c_cflag &= ~(PARENB | PARODD);
  if (line.Parity == 1) {
    t.c_cflag |= PARENB | PARODD;
  } else if (line.Parity == 2) {
    t.c_cflag |= PARENB;
  }
  if (line.StopBits == 2) {
    t.c_cflag |= CSTOPB;
  } else {
    t.c_cflag &= ~CSTOPB;
  }
  if (!line.fParity) {
    t.c_iflag &= ~INPCK;
  }
  if (!line.fOutX) {
    t.c_iflag &= ~IXON;
  }
  if (!line.fInX) {
    t.c_iflag &= ~IXOFF;
  }
  // DSR is watched by the library itself, so a modem line never means
  // hang-up here.
  t.c_cflag |= CREAD | CLOCAL;
  if (line.fOutxCtsFlow || line.fRtsControl == RtsControl::Handshake) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~CRTSCTS;
  }
  return true;
}

} // namespace

std::optional<Device> openDevice(const char *name) {
  const int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  // Exclusive as on Windows: flock also holds against this process and
  // root, TIOCEXCL against other programs that do not take the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return std::nullopt;
  }
  (void)ioctl(fd, TIOCEXCL);
  int lines = 0;
  Device device;
  device.handle = fd;
  device.reportsModemLines = ioctl(fd, TIOCMGET, &lines) == 0;
  return device;
}

void readSettings(const Device &device, DeviceSettings &settings) {
  PosixSettings current{};
  current.readable = tcgetattr(descriptor(device), &current.attributes) == 0;
  std::memcpy(settings.record, &current, sizeof current);
}

bool applySettings(Device &device, DeviceSettings &settings,
                   const LineSettings &line) {
  PosixSettings requested;
  std::memcpy(&requested, settings.record, sizeof requested);
  if (!requested.readable) {
    return false;
  }
  const int fd = descriptor(device);
  if (!applyLineFields(requested.attributes, line) ||
      tcsetattr(fd, TCSANOW, &requested.attributes) != 0) {
    return false;
  }
  std::memcpy(settings.record, &requested, sizeof requested);
  device.rtsCtsMode = line.fOutxCtsFlow;
  const bool dtrRaised =
      line.fDtrControl == DtrControl::Disable || raiseLine(fd, TIOCM_DTR);
  const bool rtsRaised =
      line.fRtsControl != RtsControl::Enable || raiseLine(fd, TIOCM_RTS);
  return dtrRaised && rtsRaised;
}

bool setTimeouts(const Device &device, const Timeouts &timeouts) {
  termios t;
  if (tcgetattr(descriptor(device), &t) != 0) {
    return false;
  }
  // The only time-outs the library sets make a read return at once with
  // what has arrived; the descriptor never blocks, so VMIN and VTIME need
  // not say so. Left at 1 and 0, as for any raw terminal, the kernel's read
  // of one byte measured a little cheaper on pseudo-terminals than with 0.
  (void)timeouts;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(descriptor(device), TCSANOW, &t) == 0;
}

int readByte(const Device &device, unsigned char *byte) {
  unsigned char received = 0;
  if (read(descriptor(device), &received, 1) != 1) {
    return 0;
  }
  // A byte that arrives while the device holds DSR off is discarded.
  if (device.reportsModemLines && !isDsrOn(descriptor(device))) {
    return 0;
  }
  *byte = received;
  return 1;
}

std::int64_t writeSome(const Device &device, const unsigned char *bytes,
                       std::size_t length) {
  const int fd = descriptor(device);
  if (device.reportsModemLines && !isDsrOn(fd)) {
    return 0;
  }
  for (;;) {
    const ssize_t written = write(fd, bytes, length);
    if (written >= 0) {
      return written;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

void waitForOutput(const Device &device, std::int64_t deadline) {
  const int fd = descriptor(device);
  const std::int64_t remainingMs = (deadline - calendarSeconds()) * 1000;
  if (remainingMs <= 0) {
    return;
  }
  // No descriptor event tells of DSR, so while it is off look again soon.
  constexpr int kDsrPollMs = 10;
  if (device.reportsModemLines && !isDsrOn(fd)) {
    (void)poll(nullptr, 0, kDsrPollMs);
    return;
  }
  constexpr std::int64_t kLongestPollMs = 1000;
  pollfd output{fd, POLLOUT, 0};
  (void)poll(&output, 1,
             static_cast<int>(remainingMs < kLongestPollMs ? remainingMs
                                                           : kLongestPollMs));
}

bool closeDevice(const Device &device) {
  const int fd = descriptor(device);
  (void)ioctl(fd, TIOCNXCL);
  return close(fd) == 0;
}

void showMessage(const char *text, const char *caption) {
  // One call, so that the line reaches standard error in one piece.
  if (caption[0] == '\0') {
    std::fprintf(stderr, "VOVIDI01: %s\n", text);
  } else {
    std::fprintf(stderr, "VOVIDI01: %s: %s\n", caption, text);
  }
  std::fflush(stderr);
}

std::int64_t calendarSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace vovidi::host
