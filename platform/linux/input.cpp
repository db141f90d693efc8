// Input from the Linux terminal, kept only while DSR stayed on.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/linux/device.h"

namespace vovidi::linux_platform {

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

// Sets the timer for the calendar second, unless it is set for it already;
// false when it cannot be set.
bool armTimer(SerialPort &device, std::int64_t second) {
  if (device.timerDeadline == second) {
    return true;
  }
  const itimerspec alarm{{0, 0}, {static_cast<time_t>(second), 0}};
  if (timerfd_settime(device.deadlineTimer,
                      TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &alarm,
                      nullptr) != 0) {
    device.timerDeadline.reset();
    return false;
  }
  device.timerDeadline = second;
  return true;
}

// The rest of a read: a failure, nothing there, or the look at DSR. Apart,
// so that the read of a byte that is simply there stays short.
[[gnu::noinline]] std::optional<unsigned char> afterRead(SerialPort &device,
                                                         ssize_t count) {
  if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
    device.hungUp = count == 0 || errno == EIO;
    return std::nullopt;
  }
  if (device.reportsModemLines && device.watchesDsr &&
      !inputMayBeKept(device, count == 1)) {
    return std::nullopt;
  }
  if (count != 1) {
    return std::nullopt;
  }
  return device.received;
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
std::optional<unsigned char> SerialPort::readByte(const platform::Deadline &) {
  if (hungUp) {
    return std::nullopt;
  }
  const ssize_t count = read(fd, &received, 1);
  // A byte from a device whose DSR is not looked at (it has no modem lines,
  // or the handshake watches none) is taken as it is: the way of nearly
  // every byte on a pseudo-terminal.
  if (count == 1 && !(reportsModemLines && watchesDsr)) {
    return received;
  }
  return afterRead(*this, count);
}

// Sleeps in the kernel until a byte can be read, the deadline passes or,
// for a deadline on the calendar clock, that clock is set (the timer then
// cancels, and the caller looks at the clock again).
void SerialPort::waitForInput(const platform::Deadline &deadline) {
  const bool onTheCalendar =
      deadline.clock() == platform::Deadline::Clock::Calendar;
  if (onTheCalendar && !armTimer(*this, deadline.at())) {
    return;
  }
  // A descriptor below 0 is left out of the poll: a deadline on the steady
  // clock is its time-out instead.
  pollfd waits[] = {{onTheCalendar ? deadlineTimer : -1, POLLIN, 0},
                    {fd, POLLIN, 0}};
  const nfds_t count = hungUp ? 1 : 2;
  // No descriptor event tells of DSR, and a UART's driver does not count
  // its changes here: such a device is looked at again soon, so that DSR
  // going off and on while the host waits is seen.
  constexpr int kModemLookMs = 10;
  const bool looksAtDsr =
      reportsModemLines && watchesDsr && !hungUp && !dsr.countersTrusted;
  // A deadline on the steady clock is the time-out, to the microsecond
  // (ppoll's), so that the wait ends when it is due, not at the next whole
  // millisecond.
  std::int64_t timeoutUs = looksAtDsr ? kModemLookMs * 1000 : -1;
  if (!onTheCalendar) {
    const std::int64_t leftUs =
        std::max<std::int64_t>(0, deadline.microsecondsLeft());
    timeoutUs = timeoutUs < 0 ? leftUs : std::min(timeoutUs, leftUs);
  }
  const timespec timeout{static_cast<time_t>(timeoutUs / 1'000'000),
                         static_cast<long>(timeoutUs % 1'000'000 * 1000)};
  if (ppoll(waits, count, timeoutUs < 0 ? nullptr : &timeout, nullptr) > 0 &&
      count == 2 && (waits[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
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

} // namespace vovidi::linux_platform
