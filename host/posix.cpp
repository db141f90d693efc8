// The platform layer over POSIX terminals, behaving as the Windows one does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <map>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// What the library knows of an open device's DSR line between two looks.
struct DsrWatch {
  bool looked = false;  // nothing is known before the first look
  bool seenOff = false; // the last look found DSR off
  bool countersTrusted = false;
  int dsrChanges = 0; // the driver's DSR counter at the last look
  int bytesSinceAsked = 0;
};

// The bytes of the write under way that the kernel holds in its output
// queue, and where that write's bytes end, to know the next call for its
// continuation.
struct PendingOutput {
  const unsigned char *end = nullptr;
  std::size_t inKernel = 0;
};

struct DeviceState {
  DsrWatch dsr;
  PendingOutput output;
};

// One record per open descriptor, made at open and dropped at close.
std::map<int, DeviceState> &deviceStates() {
  static std::map<int, DeviceState> states;
  return states;
}

DeviceState &stateOf(int fd) { return deviceStates()[fd]; }

// A USB-serial adapter (ftdi_sio, cp210x, pl2303, ch341) answers TIOCMGET
// with a USB control transfer, about a millisecond, longer than a byte
// takes at 9600 baud; its driver also counts every DSR change from the
// status the adapter sends with its data (TIOCGICOUNT), without asking it.
// A UART's driver counts changes only while its modem-status interrupt is
// on (not under CLOCAL without CRTSCTS, and never in QEMU's loopback), but
// there TIOCMGET is a register read. So the counters stand in for the lines
// on USB-serial adapters only.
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

// Drops the input queue when a look found DSR off, or on again after it was
// off: any byte in the queue then may have come in while DSR was off.
bool dropInput(int fd, DsrWatch &watch, bool dsrOn) {
  watch.looked = true;
  watch.seenOff = !dsrOn;
  (void)tcflush(fd, TCIFLUSH);
  return false;
}

constexpr int kBytesPerCheck = 256;

// Whether the counters alone settle a look: the driver counted no DSR
// change since the last look, and no check of the lines is due.
bool countersSettle(const DsrWatch &watch, int changes) {
  return watch.countersTrusted && watch.looked && changes == 0 &&
         watch.bytesSinceAsked < kBytesPerCheck;
}

// What a look that asked the lines decides, true to keep the input, and
// what it records. From on to on, DSR went off in between only if it
// changed at least twice: a single change is the driver's first report of
// the lines (ftdi_sio counts the first status the adapter sends as one).
// DSR found off with no change counted means the counters do not follow
// this device: the lines are asked at every look from then on.
bool judgeLines(DsrWatch &watch, bool dsrOn, int changes) {
  const bool firstLook = !watch.looked;
  const bool wentOffBetween = !firstLook && changes >= 2;
  if (!dsrOn && !firstLook && !watch.seenOff && changes == 0) {
    watch.countersTrusted = false;
  }
  const bool keep = dsrOn && !watch.seenOff && !wentOffBetween;
  watch.looked = true;
  watch.seenOff = !dsrOn;
  return keep;
}

// The rule for input and DSR: a byte is kept only when DSR has been on
// since the last look at the lines, and that look found it on. A look that
// finds DSR off, or on again after being off (found off at an earlier look,
// or the driver's counter moved twice or more), drops the whole input
// queue; bytes that come in after that look are kept again. False when
// nothing may be kept.
//
// Where the driver counts DSR changes (countsDsrChangesItself), a look is a
// TIOCGICOUNT, and TIOCMGET is asked only when the counter moved, plus once
// every kBytesPerCheck received bytes (judgeLines). Elsewhere every look is
// a TIOCMGET.
bool inputMayBeKept(int fd, DsrWatch &watch, bool byteReceived) {
  int changes = 0; // DSR changes the driver counted since the last look
  if (watch.countersTrusted) {
    serial_icounter_struct counters{};
    if (ioctl(fd, TIOCGICOUNT, &counters) != 0) {
      if (errno == EIO) {
        return false; // hung up: the device has gone
      }
      watch.countersTrusted = false;
    } else {
      changes = counters.dsr - watch.dsrChanges;
      watch.dsrChanges = counters.dsr;
      watch.bytesSinceAsked += byteReceived ? 1 : 0;
      if (countersSettle(watch, changes)) {
        return watch.seenOff ? dropInput(fd, watch, false) : true;
      }
    }
  }
  watch.bytesSinceAsked = 0;
  if (judgeLines(watch, isDsrOn(fd), changes)) {
    return true;
  }
  (void)tcflush(fd, TCIFLUSH);
  return false;
}

// Output waits while DSR is off, and in RTS/CTS mode while CTS is off as
// well: the kernel's own CRTSCTS takes bytes into its queue at once
// whatever CTS says (and a UART in loopback never tells it of CTS), so the
// lines are asked before each write request. That is a look for the input
// rule too, so the input queue is dropped when DSR is off or on again.
bool holdsOutputBack(const Device &device) {
  const int fd = descriptor(device);
  int lines = 0;
  if (!device.reportsModemLines || ioctl(fd, TIOCMGET, &lines) != 0) {
    return false;
  }
  DsrWatch &watch = stateOf(fd).dsr;
  const bool dsrOn = (lines & TIOCM_DSR) != 0;
  if (!dsrOn || watch.seenOff) {
    (void)dropInput(fd, watch, dsrOn);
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

// A write request counts as taken once its bytes have left the kernel's
// output queue, as a synchronous write on Windows returns once the device
// has them: write() alone succeeds at once and leaves the bytes queued
// while the device holds them back. So the bytes handed to the kernel are
// reported as taken only as TIOCOUTQ shows them gone, and the link code's
// 10-second bound on a device that takes nothing covers the queue too.
// Bytes left queued by a write that failed are dropped before the next.
std::int64_t bytesThatLeft(int fd, PendingOutput &output) {
  const std::size_t queued = queuedOutput(fd);
  const std::size_t left =
      queued < output.inKernel ? output.inKernel - queued : 0;
  output.inKernel -= left;
  return static_cast<std::int64_t>(left);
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
  DeviceState state;
  state.dsr.countersTrusted = countsDsrChangesItself(fd);
  deviceStates()[fd] = state;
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

// The look at DSR comes after the read, so that a byte is kept only when
// DSR stayed on up to the moment it was taken. A read that finds nothing
// looks too, so that DSR going off and on again while the host waits is
// seen before the next bytes come in. A device that has gone (end of input
// after a hang-up, or an error) is not asked anything: on a USB adapter
// being pulled out, a line query can wait 5 s for its control transfer.
int readByte(const Device &device, unsigned char *byte) {
  const int fd = descriptor(device);
  unsigned char received = 0;
  const ssize_t count = read(fd, &received, 1);
  const bool gotByte = count == 1;
  const bool present = gotByte || (count < 0 && errno == EAGAIN);
  if (!present) {
    return 0;
  }
  if (device.reportsModemLines &&
      !inputMayBeKept(fd, stateOf(fd).dsr, gotByte)) {
    return 0;
  }
  if (!gotByte) {
    return 0;
  }
  *byte = received;
  return 1;
}

std::int64_t writeSome(const Device &device, const unsigned char *bytes,
                       std::size_t length) {
  const int fd = descriptor(device);
  PendingOutput &output = stateOf(fd).output;
  if (output.inKernel > 0 && bytes + length != output.end) {
    (void)tcflush(fd, TCOFLUSH); // what a failed write left queued
    output.inKernel = 0;
  }
  if (output.inKernel > 0) {
    const std::int64_t left = bytesThatLeft(fd, output);
    if (left > 0 || output.inKernel == length) {
      return left;
    }
  }
  if (holdsOutputBack(device)) {
    return 0;
  }
  for (;;) {
    const ssize_t written =
        write(fd, bytes + output.inKernel, length - output.inKernel);
    if (written >= 0) {
      output.inKernel += static_cast<std::size_t>(written);
      output.end = bytes + length;
      return bytesThatLeft(fd, output);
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
  // Bytes in the kernel's queue leave at the line's pace, a millisecond a
  // byte at 9600 baud; no descriptor event tells of it, nor of DSR or CTS.
  constexpr int kDrainPollMs = 2;
  constexpr int kModemPollMs = 10;
  if (stateOf(fd).output.inKernel > 0) {
    (void)poll(nullptr, 0, kDrainPollMs);
    return;
  }
  if (holdsOutputBack(device)) {
    (void)poll(nullptr, 0, kModemPollMs);
    return;
  }
  constexpr std::int64_t kLongestPollMs = 1000;
  pollfd ready{fd, POLLOUT, 0};
  (void)poll(&ready, 1,
             static_cast<int>(remainingMs < kLongestPollMs ? remainingMs
                                                           : kLongestPollMs));
}

bool closeDevice(const Device &device) {
  const int fd = descriptor(device);
  // Bytes still queued belong to a write that failed: close() would wait
  // for them up to the driver's closing time (30 s by default).
  if (queuedOutput(fd) > 0) {
    (void)tcflush(fd, TCOFLUSH);
  }
  deviceStates().erase(fd);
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
