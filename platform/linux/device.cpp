// The serial port as a Linux terminal: opened, set to the line, released.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/linux/custom_rate.h"
#include "platform/linux/device.h"
#include "platform/linux/line_settings.h"
#include "platform/linux/port_open.h"

namespace vovidi::linux_platform {

namespace {

// A pseudo-terminal has no modem lines and answers their requests with
// ENOTTY or EINVAL. That is a device without the lines, not a refusal.
bool lacksModemLines(int error) { return error == ENOTTY || error == EINVAL; }

bool raiseLine(int fd, int line) {
  return ioctl(fd, TIOCMBIS, &line) == 0 || lacksModemLines(errno);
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

void closeQuietly(int fd) { (void)close(fd); }

// A rate with no speed constant is set once the rest has been taken, in
// the kernel's own record; both are read back.
bool setAndCheck(int fd, termios t, const platform::LineSettings &line) {
  applyLineSettings(t, line);
  // tcsetattr succeeds when any of the changes could be made: an adapter
  // that cannot do hardware flow control, or the rate, says so only in
  // the settings read back.
  termios applied;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    return false;
  }
  if (!standardSpeed(line.baudRate) && !setCustomRate(fd, line.baudRate)) {
    return false;
  }
  if (tcgetattr(fd, &applied) != 0 || !lineSettingsTook(applied, line)) {
    return false;
  }
  std::uint32_t inputRate = 0;
  std::uint32_t outputRate = 0;
  return standardSpeed(line.baudRate) ||
         (readRates(fd, inputRate, outputRate) && inputRate == line.baudRate &&
          outputRate == line.baudRate);
}

// What the terminal holds now, the rate read from the kernel's record
// where it has no speed constant.
std::optional<platform::LineSettings>
lineHeld(int fd, const platform::LineSettings &asked) {
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    return std::nullopt;
  }
  platform::LineSettings held = lineSettingsHeld(t, asked);
  std::uint32_t inputRate = 0;
  std::uint32_t outputRate = 0;
  if (!standardRate(cfgetospeed(&t)) && readRates(fd, inputRate, outputRate)) {
    held.baudRate = outputRate;
  }
  return held;
}

// Raises the lines asked for; a port without modem lines raises none and
// is not refused for it.
platform::Configured raiseLines(int fd, bool dtr, bool rts,
                                platform::LineRefusal &refusal) {
  const bool dtrRaised = !dtr || raiseLine(fd, TIOCM_DTR);
  const bool rtsRaised = !rts || raiseLine(fd, TIOCM_RTS);
  if (dtrRaised && rtsRaised) {
    return platform::Configured::Applied;
  }
  refusal.why =
      dtrRaised ? "the port did not raise RTS" : "the port did not raise DTR";
  return platform::Configured::Refused;
}

} // namespace

// Reads never block here, so a device that refuses the line is still one
// whose waits are bounded.
platform::Configured SerialPort::takeLine(const platform::LineSettings &line,
                                          platform::LineRefusal &refusal) {
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    refusal.why = std::strerror(errno);
    return platform::Configured::Refused;
  }
  if (!setAndCheck(fd, t, line)) {
    refusal.kept = lineHeld(fd, line);
    return platform::Configured::Refused;
  }
  watchesDsr = platform::watchesDsr(line.handshake);
  watchesCts = platform::usesRtsCts(line.handshake);
  return platform::Configured::Applied;
}

// With RTS/CTS handshake the kernel drives RTS; otherwise it is raised, as
// DTR is.
platform::Configured SerialPort::configure(const platform::LineSettings &line,
                                           const platform::Deadline &,
                                           platform::LineRefusal &refusal) {
  const platform::Configured taken = takeLine(line, refusal);
  return taken == platform::Configured::Applied
             ? raiseLines(fd, true, !watchesCts, refusal)
             : taken;
}

// A handshake newly chosen finds its line raised, as the open leaves it: DTR
// for one that watches DSR, RTS for the kernel to drive under RTS/CTS.
platform::Configured SerialPort::changeLine(const platform::LineSettings &line,
                                            const platform::Deadline &,
                                            platform::LineRefusal &refusal) {
  const bool watchedDsr = watchesDsr;
  const bool watchedCts = watchesCts;
  const platform::Configured taken = takeLine(line, refusal);
  return taken == platform::Configured::Applied
             ? raiseLines(fd, watchesDsr && !watchedDsr,
                          watchesCts && !watchedCts, refusal)
             : taken;
}

bool SerialPort::setModemLine(platform::ModemLine line, bool raised,
                              const platform::Deadline &, std::string &why) {
  int bit = line == platform::ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
  if (ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bit) == 0) {
    return true;
  }
  why = lacksModemLines(errno) ? std::string(platform::kNoModemLines)
                               : std::string(std::strerror(errno));
  return false;
}

bool SerialPort::setBreak(bool on, const platform::Deadline &,
                          std::string &why) {
  if (ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0) {
    return true;
  }
  why = std::strerror(errno);
  return false;
}

// A terminal that was in use before (the program's own, say) gets back the
// settings it had.
bool SerialPort::close() {
  // Bytes still queued belong to a write that failed: close() would wait
  // for them up to the driver's closing time (30 s by default).
  if (queuedOutput(fd) > 0) {
    (void)tcflush(fd, TCOFLUSH);
  }
  (void)tcsetattr(fd, TCSANOW, &original);
  (void)ioctl(fd, TIOCNXCL);
  closeQuietly(deadlineTimer);
  return ::close(fd) == 0;
}

} // namespace vovidi::linux_platform

namespace vovidi::platform {

// Exclusive as on Windows: flock also holds against this process and root,
// TIOCEXCL against other programs that do not take the lock. Input that
// waited in the terminal before the port was opened belongs to someone
// else's exchange.
Device *openSerialPort(const char *name, std::string &why) {
  using namespace linux_platform;
  termios original;
  const int fd = openLockedTerminal(name, original, why);
  if (fd < 0) {
    return nullptr;
  }
  const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer < 0) {
    why = std::strerror(errno);
    closeQuietly(fd);
    return nullptr;
  }
  (void)ioctl(fd, TIOCEXCL);
  (void)tcflush(fd, TCIFLUSH);
  int lines = 0;
  auto *port =
      new SerialPort(fd, timer, original, ioctl(fd, TIOCMGET, &lines) == 0);
  port->dsr.countersTrusted = countsDsrChangesItself(fd);
  return port;
}

} // namespace vovidi::platform
