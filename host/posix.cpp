// The platform layer over POSIX terminals, behaving as the Windows one does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include "host/platform.h"
#include "host/posix_dsr_watch.h"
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
  posix::DsrWatch dsr;
  bool rtsCtsMode = false;
  // The far end hung up (a pseudo-terminal's master closed, an adapter
  // unplugged): input will never come again, so a wait only waits, and the
  // device is asked nothing more (on an adapter being pulled out, a line
  // query can wait five seconds for its USB transfer).
  bool hungUp = false;
  // The write under way: how many of its bytes the kernel still holds in
  // its output queue, and where its bytes end, to know the call that
  // continues it.
  std::size_t outputInKernel = 0;
  const unsigned char *outputEnd = nullptr;
};

namespace {

// A pseudo-terminal has no modem lines and answers their requests with
// ENOTTY or EINVAL. That is a device without the lines, not a refusal.
bool lacksModemLines(int error) { return error == ENOTTY || error == EINVAL; }

bool raiseLine(int fd, int line) {
  return ioctl(fd, TIOCMBIS, &line) == 0 || lacksModemLines(errno);
}

bool isDsrOn(int fd) {
  int lines = 0;
  return ioctl(fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_DSR) != 0;
}

// A USB-serial adapter (ftdi_sio, cp210x, pl2303, ch341) answers TIOCMGET
// with a USB control transfer, about a millisecond, longer than a byte
// takes at 9600 baud; its driver also counts every DSR change from the
// status the adapter sends with its data (TIOCGICOUNT), without asking it.
// A UART's driver counts changes only while its modem-status interrupt is
// on (not under CLOCAL without CRTSCTS), but there TIOCMGET is a register
// read. So the counters stand in for the lines on USB-serial adapters only.
bool countsDsrChangesItself(int fd) {
  struct stat device;
  serial_icounter_struct counters{};
  if (fstat(fd, &device) != 0 || ioctl(fd, TIOCGICOUNT, &counters) != 0) {
    return false;
  }
  char path[96];
  std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/device/subsystem",
                major(device.st_rdev), minor(device.st_rdev));
  char target[256];
  const ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0) {
    return false;
  }
  target[length] = '\0';
  const char *name = std::strrchr(target, '/');
  return std::strcmp(name ? name + 1 : target, "usb-serial") == 0;
}

// The input queue may hold bytes that came in while DSR was off: dropped.
void dropInput(Device &device, bool dsrOn) {
  device.dsr.looked = true;
  device.dsr.seenOff = !dsrOn;
  (void)tcflush(device.fd, TCIFLUSH);
}

// The rule for input and DSR: a byte is kept only when DSR has been on
// since the last look at the lines, and that look found it on. A look that
// finds DSR off, or on again after being off, drops the whole input queue;
// bytes that come in after that look are kept again. Where the driver
// counts DSR changes, a look is a TIOCGICOUNT, and the lines are asked only
// when the counter moved, plus once every kBytesPerCheck bytes.
bool inputMayBeKept(Device &device, bool byteReceived) {
  posix::DsrWatch &watch = device.dsr;
  int changes = 0; // DSR changes the driver counted since the last look
  if (watch.countersTrusted) {
    serial_icounter_struct counters{};
    if (ioctl(device.fd, TIOCGICOUNT, &counters) != 0) {
      if (errno == EIO) {
        device.hungUp = true;
        return false;
      }
      watch.countersTrusted = false;
    } else {
      changes = counters.dsr - watch.dsrChanges;
      watch.dsrChanges = counters.dsr;
      watch.bytesSinceAsked += byteReceived ? 1 : 0;
      if (posix::countersSettle(watch, changes)) {
        if (watch.seenOff) {
          dropInput(device, false);
          return false;
        }
        return true;
      }
    }
  }
  watch.bytesSinceAsked = 0;
  if (posix::judgeLines(watch, isDsrOn(device.fd), changes)) {
    return true;
  }
  (void)tcflush(device.fd, TCIFLUSH);
  return false;
}

// As on Windows, output waits while DSR is off, and in RTS/CTS mode while
// CTS is off: the kernel's own CRTSCTS takes bytes into its queue at once
// whatever CTS says, so the lines are asked before each write request.
// That is a look for the input rule too.
bool holdsOutputBack(Device &device) {
  int lines = 0;
  if (!device.reportsModemLines || device.hungUp ||
      ioctl(device.fd, TIOCMGET, &lines) != 0) {
    return false;
  }
  const bool dsrOn = (lines & TIOCM_DSR) != 0;
  if (!dsrOn || device.dsr.seenOff) {
    dropInput(device, dsrOn);
  }
  return !dsrOn || (device.rtsCtsMode && (lines & TIOCM_CTS) == 0);
}

// The bytes in the kernel's output queue; 0 where the driver cannot say.
std::size_t queuedOutput(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0
             ? static_cast<std::size_t>(queued)
             : 0;
}

// The bytes of the write under way that have left the kernel's queue since
// the last look.
std::size_t bytesThatLeft(Device &device) {
  const std::size_t queued = queuedOutput(device.fd);
  const std::size_t left =
      queued < device.outputInKernel ? device.outputInKernel - queued : 0;
  device.outputInKernel -= left;
  return left;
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
  Device *device =
      new Device{fd, timer, original, ioctl(fd, TIOCMGET, &lines) == 0, {}};
  device->dsr.countersTrusted = countsDsrChangesItself(fd);
  return device;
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

// The look at DSR comes after the read, so that a byte is kept only when
// DSR stayed on up to the moment it was taken. A read that finds nothing
// looks too, so that DSR going off and on again while the host waits is
// seen before the next bytes come in.
std::optional<unsigned char> readByte(Device &device) {
  if (device.hungUp) {
    return std::nullopt;
  }
  unsigned char received = 0;
  const ssize_t count = read(device.fd, &received, 1);
  if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
    device.hungUp = count == 0 || errno == EIO;
    return std::nullopt;
  }
  if (device.reportsModemLines && !inputMayBeKept(device, count == 1)) {
    return std::nullopt;
  }
  if (count != 1) {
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
  // No descriptor event tells of DSR, and a UART's driver does not count
  // its changes here: such a device is looked at again soon, so that DSR
  // going off and on while the host waits is seen.
  constexpr int kModemLookMs = 10;
  const bool looksAtDsr = device->reportsModemLines && !device->hungUp &&
                          !device->dsr.countersTrusted;
  if (poll(waits, count, looksAtDsr ? kModemLookMs : -1) > 0 && count == 2 &&
      (waits[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
      (waits[1].revents & POLLIN) == 0) {
    device->hungUp = true;
  }
  std::uint64_t expirations = 0;
  (void)read(device->deadlineTimer, &expirations, sizeof expirations);
}

// A write request counts as taken once its bytes have left the kernel's
// output queue, as a synchronous write on Windows returns once the device
// has them: write() alone succeeds at once and leaves the bytes queued
// while the device holds them back. So the bytes handed to the kernel are
// reported as taken only as TIOCOUTQ shows them gone, and the send path's
// bound on a device that takes nothing covers the queue too. Bytes left
// queued by a write that failed are dropped before the next.
std::optional<std::size_t> writeSome(Device &device, const unsigned char *bytes,
                                     std::size_t length, std::int64_t) {
  if (device.outputInKernel > 0 && bytes + length != device.outputEnd) {
    (void)tcflush(device.fd, TCOFLUSH);
    device.outputInKernel = 0;
  }
  if (device.outputInKernel > 0) {
    const std::size_t left = bytesThatLeft(device);
    if (left > 0 || device.outputInKernel == length) {
      return left;
    }
  }
  if (holdsOutputBack(device)) {
    return 0;
  }
  for (;;) {
    const ssize_t written = write(device.fd, bytes + device.outputInKernel,
                                  length - device.outputInKernel);
    if (written >= 0) {
      device.outputInKernel += static_cast<std::size_t>(written);
      device.outputEnd = bytes + length;
      return bytesThatLeft(device);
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
  // Bytes in the kernel's queue leave at the line's pace, a millisecond a
  // byte at 9600 baud; no descriptor event tells of it, nor of DSR or CTS.
  constexpr int kDrainPollMs = 2;
  constexpr int kModemPollMs = 10;
  if (device.outputInKernel > 0) {
    (void)poll(nullptr, 0, kDrainPollMs);
    return;
  }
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

// Bytes of the failed write may still wait in the kernel's queue, and would
// go out once the device takes output again.
void abandonOutput(Device &device) {
  if (device.outputInKernel > 0) {
    (void)tcflush(device.fd, TCOFLUSH);
    device.outputInKernel = 0;
  }
}

// A terminal that was in use before (the program's own, say) gets back the
// settings it had.
bool closeDevice(Device *device) {
  // Bytes still queued belong to a write that failed: close() would wait
  // for them up to the driver's closing time (30 s by default).
  if (queuedOutput(device->fd) > 0) {
    (void)tcflush(device->fd, TCOFLUSH);
  }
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
