// The POSIX terminal: opened, set to the line, released.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "host/posix_device.h"
#include "host/posix_line_settings.h"

namespace vovidi::platform {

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

// Reads never block here, so a device that refuses the line is still one
// whose waits are bounded.
Configured configureDevice(Device &device, bool rtsCtsMode) {
  termios t;
  if (tcgetattr(device.fd, &t) != 0) {
    return Configured::Refused;
  }
  posix::applyLineSettings(t, rtsCtsMode);
  // tcsetattr succeeds when any of the changes could be made: an adapter
  // that cannot do hardware flow control, or 9600 baud, says so only in
  // the settings read back.
  termios applied;
  if (tcsetattr(device.fd, TCSANOW, &t) != 0 ||
      tcgetattr(device.fd, &applied) != 0 ||
      !posix::lineSettingsTook(applied, rtsCtsMode)) {
    return Configured::Refused;
  }
  device.rtsCtsMode = rtsCtsMode;
  // In RTS/CTS mode the kernel drives RTS; otherwise it stays raised.
  const bool dtrRaised = raiseLine(device.fd, TIOCM_DTR);
  const bool rtsRaised = rtsCtsMode || raiseLine(device.fd, TIOCM_RTS);
  return dtrRaised && rtsRaised ? Configured::Applied : Configured::Refused;
}

// A terminal that was in use before (the program's own, say) gets back the
// settings it had.
bool closeDevice(Device *device) {
  // Bytes still queued belong to a write that failed: close() would wait
  // for them up to the driver's closing time (30 s by default).
  if (posix::queuedOutput(device->fd) > 0) {
    (void)tcflush(device->fd, TCOFLUSH);
  }
  (void)tcsetattr(device->fd, TCSANOW, &device->original);
  (void)ioctl(device->fd, TIOCNXCL);
  closeQuietly(device->deadlineTimer);
  const bool released = close(device->fd) == 0;
  delete device;
  return released;
}

} // namespace vovidi::platform
