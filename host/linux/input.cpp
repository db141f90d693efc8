// Input from the Linux terminal, kept only while DSR stayed on.
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "host/linux/device.h"

namespace vovidi::linux {

namespace {

bool isDsrOn(int fd) {
  int lines = 0;
  return ioctl(fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_DSR) != 0;
}

// The rule for input and DSR: a byte is kept only when DSR has been on
// since the last look at the lines, and that look found it on. A look that
// finds DSR off, or on again after being off, drops the whole input queue;
// bytes that come in after that look are kept again. Where the driver
// counts DSR changes, a look is a TIOCGICOUNT, and the lines are asked only
// when the counter moved, plus once every kBytesPerCheck bytes.
bool inputMayBeKept(SerialPort &device, bool byteReceived) {
  DsrWatch &watch = device.dsr;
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
      if (countersSettle(watch, changes)) {
        if (watch.seenOff) {
          dropInput(device, false);
          return false;
        }
        return true;
      }
    }
  }
  watch.bytesSinceAsked = 0;
  if (judgeLines(watch, isDsrOn(device.fd), changes)) {
    return true;
  }
  (void)tcflush(device.fd, TCIFLUSH);
  return false;
}

} // namespace

void dropInput(SerialPort &device, bool dsrOn) {
  device.dsr.looked = true;
  device.dsr.seenOff = !dsrOn;
  (void)tcflush(device.fd, TCIFLUSH);
}

// The look at DSR comes after the read, so that a byte is kept only when
// DSR stayed on up to the moment it was taken. A read that finds nothing
// looks too, so that DSR going off and on again while the host waits is
// seen before the next bytes come in. The read never waits: the kernel's
// wait is poll's, in waitForInput, which also hears of a clock that is set.
std::optional<unsigned char> SerialPort::readByte(std::int64_t) {
  if (hungUp) {
    return std::nullopt;
  }
  unsigned char received = 0;
  const ssize_t count = read(fd, &received, 1);
  if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
    hungUp = count == 0 || errno == EIO;
    return std::nullopt;
  }
  if (reportsModemLines && !inputMayBeKept(*this, count == 1)) {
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
void SerialPort::waitForInput(std::int64_t deadline) {
  const timespec until{static_cast<time_t>(deadline), 0};
  if (timerDeadline != deadline) {
    const itimerspec alarm{{0, 0}, until};
    if (timerfd_settime(deadlineTimer,
                        TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &alarm,
                        nullptr) != 0) {
      timerDeadline.reset();
      return;
    }
    timerDeadline = deadline;
  }
  pollfd waits[] = {{deadlineTimer, POLLIN, 0}, {fd, POLLIN, 0}};
  const nfds_t count = hungUp ? 1 : 2;
  // No descriptor event tells of DSR, and a UART's driver does not count
  // its changes here: such a device is looked at again soon, so that DSR
  // going off and on while the host waits is seen.
  constexpr int kModemLookMs = 10;
  const bool looksAtDsr = reportsModemLines && !hungUp && !dsr.countersTrusted;
  if (poll(waits, count, looksAtDsr ? kModemLookMs : -1) > 0 && count == 2 &&
      (waits[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
      (waits[1].revents & POLLIN) == 0) {
    hungUp = true;
  }
  // The timer is read only to clear it, and only when poll found it fired or
  // cancelled by a clock that was set: one that has not fired holds nothing
  // to clear. A timer read is set again by the next wait. Either way the
  // caller looks at the clock again.
  if ((waits[0].revents & POLLIN) != 0) {
    std::uint64_t expirations = 0;
    if (read(deadlineTimer, &expirations, sizeof expirations) < 0) {
      expirations = 0;
    }
    timerDeadline.reset();
  }
}

} // namespace vovidi::linux
