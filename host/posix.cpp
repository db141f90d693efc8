// The platform layer over POSIX terminals, behaving as the Windows one does.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include "host/platform.h"
#include "link/box_line.h"

namespace vovidi::platform {

static_assert(kBaudRate == 9600 && kDataBits == 8, "B9600 and CS8 below");

struct Device {
  int fd;
  // Wakes a wait for input at its deadline on the calendar clock, and when
  // the clock is set.
  int deadlineTimer;
  // What the terminal was set to before, put back when it is closed.
  termios original;
  // Found out once, at open: whether the device can tell DSR and CTS.
  bool reportsModemLines;
  bool rtsCtsMode = false;
  // The far end hung up (a pseudo-terminal's master closed, an adapter
  // unplugged): input will never come again, so a wait only waits.
  bool hungUp = false;
};

namespace {

// A pseudo-terminal has no modem lines and answers their requests with
// ENOTTY or EINVAL. That is a device without the lines, not a refusal.
bool lacksModemLines(int error) { return error == ENOTTY || error == EINVAL; }

bool raiseLine(int fd, int line) {
  return ioctl(fd, TIOCMBIS, &line) == 0 || lacksModemLines(errno);
}

int modemLines(int fd) {
  int lines = 0;
  return ioctl(fd, TIOCMGET, &lines) == 0 ? lines : TIOCM_DSR | TIOCM_CTS;
}

bool isDsrOff(const Device &device) {
  return device.reportsModemLines && (modemLines(device.fd) & TIOCM_DSR) == 0;
}

// As on Windows, output waits while DSR is off, and in RTS/CTS mode while
// CTS is off.
bool holdsOutputBack(const Device &device) {
  if (!device.reportsModemLines) {
    return false;
  }
  const int lines = modemLines(device.fd);
  const bool ctsOff = device.rtsCtsMode && (lines & TIOCM_CTS) == 0;
  return (lines & TIOCM_DSR) == 0 || ctsOff;
}

// Raw bytes at 9600 8N1. DSR is watched by the library itself, so a modem
// line never means hang-up here. Every flag not named stays as it was.
void applyLineSettings(termios &t, bool rtsCtsMode) {
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | CS8;
  t.c_iflag &= ~(INPCK | IXON | IXOFF);
  t.c_cflag |= CREAD | CLOCAL;
  if (rtsCtsMode) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~CRTSCTS;
  }
  // Reads never block on this descriptor, so VMIN and VTIME need not make
  // them return at once. Left at 1 and 0, as for any raw terminal, the read
  // of one byte measured a little cheaper than with 0.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

void closeQuietly(int fd) { (void)close(fd); }

} // namespace

// Exclusive as on Windows: flock also holds against this process and root,
// TIOCEXCL against other programs that do not take the lock. Input that
// waited in the terminal before the port was opened belongs to someone
// else's exchange.
Device *openDevice(const char *name) {
  const int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return nullptr;
  }
  termios original;
  if (!isatty(fd) || tcgetattr(fd, &original) != 0 ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    closeQuietly(fd);
    return nullptr;
  }
  const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer < 0) {
    closeQuietly(fd);
    return nullptr;
  }
  (void)ioctl(fd, TIOCEXCL);
  (void)tcflush(fd, TCIFLUSH);
  int lines = 0;
  const bool reportsModemLines = ioctl(fd, TIOCMGET, &lines) == 0;
  return new Device{fd, timer, original, reportsModemLines};
}

bool configureDevice(Device &device, bool rtsCtsMode) {
  termios t;
  if (tcgetattr(device.fd, &t) != 0) {
    return false;
  }
  applyLineSettings(t, rtsCtsMode);
  if (tcsetattr(device.fd, TCSANOW, &t) != 0) {
    return false;
  }
  device.rtsCtsMode = rtsCtsMode;
  // In RTS/CTS mode the kernel drives RTS; otherwise it stays raised.
  const bool dtrRaised = raiseLine(device.fd, TIOCM_DTR);
  const bool rtsRaised = rtsCtsMode || raiseLine(device.fd, TIOCM_RTS);
  return dtrRaised && rtsRaised;
}

std::optional<unsigned char> readByte(Device &device) {
  unsigned char received = 0;
  const ssize_t count = read(device.fd, &received, 1);
  if (count == 0 || (count < 0 && errno == EIO)) {
    device.hungUp = true;
  }
  if (count != 1) {
    return std::nullopt;
  }
  // A byte that arrives while the device holds DSR off is discarded.
  if (isDsrOff(device)) {
    return std::nullopt;
  }
  return received;
}

// Sleeps in the kernel until a byte can be read, the deadline passes or the
// calendar clock is set (the timer then cancels, and the caller looks at the
// clock again).
void waitForInput(Device *device, std::int64_t deadline) {
  const timespec until{static_cast<time_t>(deadline), 0};
  if (device == nullptr) {
    // An absolute sleep on the calendar clock follows a clock that is set.
    (void)clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr);
    return;
  }
  const itimerspec alarm{{0, 0}, until};
  if (timerfd_settime(device->deadlineTimer,
                      TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &alarm,
                      nullptr) != 0) {
    return;
  }
  pollfd waits[] = {{device->deadlineTimer, POLLIN, 0},
                    {device->fd, POLLIN, 0}};
  const nfds_t count = device->hungUp ? 1 : 2;
  if (poll(waits, count, -1) > 0 && count == 2 &&
      (waits[1].revents & (POLLHUP | POLLERR)) != 0 &&
      (waits[1].revents & POLLIN) == 0) {
    device->hungUp = true;
  }
  std::uint64_t expirations = 0;
  (void)read(device->deadlineTimer, &expirations, sizeof expirations);
}

std::optional<std::size_t> writeSome(Device &device, const unsigned char *bytes,
                                     std::size_t length, std::int64_t) {
  if (holdsOutputBack(device)) {
    return 0;
  }
  for (;;) {
    const ssize_t written = write(device.fd, bytes, length);
    if (written >= 0) {
      return static_cast<std::size_t>(written);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    }
    if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

void waitForOutput(Device &device, std::int64_t deadline) {
  const std::int64_t remainingMs = (deadline - calendarSeconds()) * 1000;
  if (remainingMs <= 0) {
    return;
  }
  // No descriptor event tells of the modem lines, so while they hold output
  // back look again soon.
  constexpr int kModemPollMs = 10;
  if (holdsOutputBack(device)) {
    (void)poll(nullptr, 0, kModemPollMs);
    return;
  }
  constexpr std::int64_t kLongestPollMs = 1000;
  pollfd output{device.fd, POLLOUT, 0};
  (void)poll(&output, 1,
             static_cast<int>(remainingMs < kLongestPollMs ? remainingMs
                                                           : kLongestPollMs));
}

// A terminal that was in use before (the program's own, say) gets back the
// settings it had.
bool closeDevice(Device *device) {
  (void)tcsetattr(device->fd, TCSANOW, &device->original);
  (void)ioctl(device->fd, TIOCNXCL);
  closeQuietly(device->deadlineTimer);
  const bool released = close(device->fd) == 0;
  delete device;
  return released;
}

void showMessage(const char *text, const char *caption) {
  // One call, so that the line reaches standard error in one piece.
  const std::string line = boxLine(text, caption) + '\n';
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::int64_t calendarSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace vovidi::platform
